'use strict';
// The page of Guardavoz: login, the stations and their lamps, a day's bar, playing from any
// moment (across files: the server joins them), downloads and the live air.
(() => {
  const $ = (id) => document.getElementById(id);
  const state = { station: null, day: null, dayStart: 0, dayEnd: 0, offsetMin: 0, hourStart: 0,
                  spans: [], silences: [], losses: [], admin: false,
                  playStart: 0, playSeconds: 0, live: false, timer: null };

  async function api(path, options) {
    const r = await fetch(path, Object.assign({ credentials: 'same-origin' }, options || {}));
    let body = null;
    try { body = await r.json(); } catch (e) { body = null; }
    if (r.status === 401 && !path.startsWith('/api/sesion')) { showLogin(); }
    if (!r.ok) { throw new Error((body && body.error) || ('Error ' + r.status)); }
    return body;
  }

  // "-06:00" at the end of an ISO time, in minutes.
  function offsetOf(iso) {
    const m = /([+-])(\d\d):(\d\d)$/.exec(iso);
    return m ? (m[1] === '-' ? -1 : 1) * (Number(m[2]) * 60 + Number(m[3])) : 0;
  }
  // A moment as the station's clock shows it.
  function stationTime(ms, withDate) {
    const d = new Date(ms + state.offsetMin * 60000);
    const p = (n) => String(n).padStart(2, '0');
    const t = p(d.getUTCHours()) + ':' + p(d.getUTCMinutes()) + ':' + p(d.getUTCSeconds());
    return withDate ? d.getUTCFullYear() + '-' + p(d.getUTCMonth() + 1) + '-' + p(d.getUTCDate()) + ' ' + t : t;
  }
  function typedMoment(timeText) {
    const parts = (timeText || '').split(':').map(Number);
    if (parts.length < 2 || parts.some(isNaN)) { return null; }
    const seconds = parts[0] * 3600 + parts[1] * 60 + (parts[2] || 0);
    return state.dayStart + seconds * 1000;
  }

  function showLogin() {
    stop();
    $('principal').hidden = true; $('salir').hidden = true; $('quien').textContent = '';
    $('entrada').hidden = false;
  }
  async function showMain(who) {
    $('entrada').hidden = true; $('principal').hidden = false; $('salir').hidden = false;
    $('quien').textContent = who.usuario + (who.rol === 'admin' ? ' (admin)' : '');
    $('actividad').hidden = who.rol !== 'admin';
    state.admin = who.rol === 'admin';
    await loadStations();
  }

  async function loadStations() {
    const data = await api('/api/estaciones');
    const list = $('estaciones');
    list.replaceChildren();
    state.offsetMin = offsetOf(data.hora);
    for (const s of data.estaciones) {
      const li = document.createElement('li');
      const b = document.createElement('button');
      b.className = 'estacion'; b.dataset.estacion = s.estacion;
      const lamp = document.createElement('span');
      lamp.className = 'lampara ' + s.estado; lamp.title = s.estado;
      const name = document.createElement('span');
      name.textContent = s.estacion + ' (cabina ' + s.cabina + ')';
      b.append(lamp, name);
      if (s.problema) {
        const p = document.createElement('span');
        p.className = 'problema'; p.textContent = s.problema;
        b.append(p);
      }
      b.addEventListener('click', () => openStation(s.estacion));
      li.append(b);
      // Lost audio stays told until somebody says it was seen (or for an hour).
      if (s.perdidaSinVer && state.admin) {
        const seen = document.createElement('button');
        seen.className = 'visto'; seen.textContent = 'Visto';
        seen.title = 'Marcar como vista la pérdida de audio';
        seen.addEventListener('click', async () => {
          seen.disabled = true;
          try {
            await api('/api/visto', { method: 'POST',
              headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
              body: new URLSearchParams({ estacion: s.estacion }) });
            setTimeout(() => { loadStations().catch(() => {}); }, 1500);
          } catch (e) { seen.disabled = false; seen.title = e.message; }
        });
        li.append(seen);
      }
      list.append(li);
    }
  }

  async function openStation(name) {
    stop();
    state.station = name;
    $('estacion').hidden = false;
    $('nombreEstacion').textContent = name;
    if (!$('dia').value) {
      const now = new Date(Date.now() + state.offsetMin * 60000);
      $('dia').value = now.toISOString().slice(0, 10);
    }
    await loadDay();
  }

  // A piece of a bar that shows [start, end): a recording, a silence or lost audio.
  function addSpan(bar, start, end, cls, from, to, title) {
    from = Math.max(from, start); to = Math.min(to, end);
    if (to <= from) { return; }
    const el = document.createElement('div');
    el.className = 'tramo ' + cls;
    el.style.left = (100 * (from - start) / (end - start)) + '%';
    el.style.width = Math.max(0.1, 100 * (to - from) / (end - start)) + '%';
    el.title = title;
    bar.append(el);
  }
  function drawBar(bar, start, end) {
    for (const el of Array.from(bar.querySelectorAll('.tramo'))) { el.remove(); }
    for (const g of state.spans) {
      addSpan(bar, start, end, 'grabado', g.from, g.to,
              g.file + ': ' + stationTime(g.from) + '–' + stationTime(g.to));
    }
    for (const q of state.silences) {
      addSpan(bar, start, end, 'silencio', q.from, q.to,
              'Silencio ' + stationTime(q.from) + '–' + stationTime(q.to));
    }
    for (const q of state.losses) {
      addSpan(bar, start, end, 'perdida', q.from, q.to,
              'Audio perdido ' + stationTime(q.from) + '–' + stationTime(q.to));
    }
  }
  // The hour around a moment, drawn close up below the day: a click there is a second or two
  // wide where one on the day is most of a minute.
  function showHour(ms) {
    const local = ms + state.offsetMin * 60000;
    state.hourStart = local - (local % 3600000) - state.offsetMin * 60000;
    drawBar($('barraHora'), state.hourStart, state.hourStart + 3600000);
    const h = new Date(state.hourStart + state.offsetMin * 60000).getUTCHours();
    const marks = $('marcasHora').children;
    marks[0].textContent = String(h).padStart(2, '0') + ':00';
    marks[4].textContent = String((h + 1) % 24).padStart(2, '0') + ':00';
  }

  async function loadDay() {
    $('aviso').textContent = '';
    const day = $('dia').value;
    const data = await api('/api/grabaciones?estacion=' + encodeURIComponent(state.station) +
                           '&dia=' + encodeURIComponent(day));
    state.dayStart = Date.parse(data.inicio); state.dayEnd = Date.parse(data.fin);
    state.offsetMin = offsetOf(data.inicio);
    state.spans = data.grabaciones.map((g) => ({ from: Date.parse(g.inicio), to: Date.parse(g.fin), file: g.archivo }));
    state.silences = data.silencios.map((q) => ({ from: Date.parse(q.inicio), to: Date.parse(q.fin) }));
    state.losses = data.perdidas.map((q) => ({ from: Date.parse(q.inicio), to: Date.parse(q.fin) }));
    drawBar($('barra'), state.dayStart, state.dayEnd);
    showHour(state.spans.length ? state.spans[0].from : state.dayStart);
    if (data.grabaciones.length === 0) { $('aviso').textContent = 'No hay grabaciones de ese día.'; }
  }

  // The part of the loaded day that no recording holds around a moment, with the recording
  // that comes next (if any); null inside a recording or outside the day.
  function gapAt(ms) {
    if (!state.spans || ms < state.dayStart || ms >= state.dayEnd) { return null; }
    let from = state.dayStart, next = null;
    for (const g of state.spans) {
      if (g.from <= ms && ms < g.to) { return null; }
      if (g.to <= ms && g.to > from) { from = g.to; }
      if (g.from > ms && (!next || g.from < next.from)) { next = g; }
    }
    return { from, to: next ? next.from : Math.min(state.dayEnd, Date.now()), next };
  }
  // What is heard in a gap is silence, and said so, with the next recorded moment offered.
  function showGap(ms) {
    const gap = gapAt(ms);
    const key = gap ? gap.from + '-' + gap.to : '';
    if (key === state.gapKey) { return; }
    state.gapKey = key;
    const aviso = $('aviso');
    if (!gap) {
      if (aviso.dataset.hueco) { aviso.replaceChildren(); delete aviso.dataset.hueco; }
      return;
    }
    aviso.dataset.hueco = '1';
    aviso.replaceChildren('Sin grabación de ' + stationTime(gap.from) + ' a ' + stationTime(gap.to));
    if (gap.next) {
      const go = document.createElement('button');
      go.id = 'irGrabado';
      go.textContent = 'Oír desde ' + stationTime(gap.next.from);
      go.addEventListener('click', () => { showHour(gap.next.from); playFrom(gap.next.from); });
      aviso.append(' ', go);
    }
  }

  function showClock() {
    const audio = $('audio');
    let ms;
    if (state.live) {
      $('reloj').textContent = 'En vivo ' + stationTime(Date.now());
      return;
    }
    if (!state.playStart) { return; }
    ms = state.playStart + audio.currentTime * 1000;
    $('reloj').textContent = stationTime(ms, true);
    if (ms >= state.dayStart && ms <= state.dayEnd) {
      $('cursor').style.left = (100 * (ms - state.dayStart) / (state.dayEnd - state.dayStart)) + '%';
    }
    if (ms >= state.hourStart + 3600000 || ms < state.hourStart) { showHour(ms); }
    $('cursorHora').style.left = (100 * (ms - state.hourStart) / 3600000) + '%';
    showGap(ms);
  }

  // Plays from a moment: an hour at a time (or up to a few seconds ago), the next hour when
  // that one ends.
  function playFrom(ms) {
    const newest = Date.now() - 5000;
    if (ms > newest) { ms = newest; }
    const seconds = Math.max(1, Math.min(3600, Math.floor((newest - ms) / 1000)));
    state.live = false; state.playStart = ms; state.playSeconds = seconds;
    const audio = $('audio');
    audio.src = '/api/audio?estacion=' + encodeURIComponent(state.station) +
                '&desde=' + encodeURIComponent(new Date(ms).toISOString()) +
                '&segundos=' + seconds + '&formato=mp3';
    $('aviso').replaceChildren(); delete $('aviso').dataset.hueco; state.gapKey = null;
    showGap(ms);
    $('desde').textContent = 'desde ' + stationTime(ms, true);
    audio.play().catch((e) => {
      // A range no recording touches has nothing to play: the gap's notice says so already.
      if (!state.gapKey) { $('aviso').textContent = 'No se puede reproducir: ' + e.message; }
    });
    $('reproducir').textContent = '❚❚';
    showClock();
  }
  function current() {
    return state.playStart ? state.playStart + $('audio').currentTime * 1000 : state.dayStart;
  }
  function stop() {
    const audio = $('audio');
    audio.pause(); audio.removeAttribute('src'); audio.load();
    state.playStart = 0; state.live = false;
    $('reproducir').textContent = '▶'; $('desde').textContent = '';
  }

  function init() {
    const audio = $('audio');
    $('formEntrada').addEventListener('submit', async (ev) => {
      ev.preventDefault();
      $('errorEntrada').textContent = '';
      try {
        const who = await api('/api/sesion', { method: 'POST',
          headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
          body: new URLSearchParams({ usuario: $('usuario').value, clave: $('clave').value }) });
        $('clave').value = '';
        await showMain(who);
      } catch (e) { $('errorEntrada').textContent = e.message; }
    });
    $('salir').addEventListener('click', async () => {
      try { await api('/api/sesion', { method: 'DELETE' }); } catch (e) { /* already out */ }
      showLogin();
    });
    $('dia').addEventListener('change', () => { loadDay().catch((e) => { $('aviso').textContent = e.message; }); });
    const onBar = (bar, start, end) => (ev) => {
      const r = bar.getBoundingClientRect();
      const frac = Math.min(1, Math.max(0, (ev.clientX - r.left) / r.width));
      const ms = Math.floor(start() + frac * (end() - start()));
      if (bar.id === 'barra') { showHour(ms); }
      playFrom(ms);
    };
    $('barra').addEventListener('click', onBar($('barra'), () => state.dayStart, () => state.dayEnd));
    $('barraHora').addEventListener('click', onBar($('barraHora'), () => state.hourStart,
                                                   () => state.hourStart + 3600000));
    $('irHora').addEventListener('click', () => {
      const ms = typedMoment($('hora').value);
      if (ms === null) { $('aviso').textContent = 'Escriba la hora como HH:MM:SS.'; return; }
      playFrom(ms);
    });
    $('reproducir').addEventListener('click', () => {
      if (!audio.src) { playFrom(current()); return; }
      if (audio.paused) { audio.play(); $('reproducir').textContent = '❚❚'; }
      else { audio.pause(); $('reproducir').textContent = '▶'; }
    });
    $('atras').addEventListener('click', () => { if (!state.live) { playFrom(current() - 10000); } });
    $('adelante').addEventListener('click', () => { if (!state.live) { playFrom(current() + 10000); } });
    $('vivo').addEventListener('click', () => {
      state.live = true; state.playStart = 0;
      audio.src = '/api/vivo?estacion=' + encodeURIComponent(state.station);
      audio.play().catch((e) => { $('aviso').textContent = 'No se puede reproducir: ' + e.message; });
      $('reproducir').textContent = '❚❚';
    });
    audio.addEventListener('ended', () => {
      if (!state.live && state.playStart) { playFrom(state.playStart + state.playSeconds * 1000); }
    });
    audio.addEventListener('error', () => {
      if (!audio.getAttribute('src')) { return; }
      // A stream cut while it played (a pause long enough for the server to give up on it)
      // goes on from where it was; one that never played had nothing to give.
      if (!state.live && state.playStart && audio.currentTime > 0) {
        playFrom(current());
        return;
      }
      // A range with no recording at all: the gap's notice says what there is instead.
      if (state.gapKey) { return; }
      $('aviso').textContent = 'No se pudo oír ese momento (¿sin grabación?).';
    });
    $('descargar').addEventListener('click', () => {
      const ms = typedMoment($('descDesde').value);
      const seconds = Number($('descSegundos').value);
      if (ms === null || !(seconds >= 1 && seconds <= 86400)) {
        $('aviso').textContent = 'Indique la hora de inicio y de 1 a 86400 segundos.'; return;
      }
      const a = document.createElement('a');
      a.href = '/api/audio?estacion=' + encodeURIComponent(state.station) +
               '&desde=' + encodeURIComponent(new Date(ms).toISOString()) + '&segundos=' + seconds +
               '&formato=' + $('descFormato').value + '&descargar=1';
      document.body.append(a); a.click(); a.remove();
    });
    $('verActividad').addEventListener('click', async () => {
      const data = await api('/api/actividad');
      const body = $('tablaActividad');
      body.replaceChildren();
      for (const e of data.actividad.slice().reverse()) {
        const tr = document.createElement('tr');
        for (const k of ['hora', 'usuario', 'direccion', 'tipo', 'estacion', 'desde', 'segundos', 'formato', 'enviados']) {
          const td = document.createElement('td'); td.textContent = e[k]; tr.append(td);
        }
        body.append(tr);
      }
    });
    state.timer = setInterval(showClock, 250);
    setInterval(() => { if (!$('principal').hidden) { loadStations().catch(() => {}); } }, 10000);
    api('/api/sesion').then(showMain).catch(showLogin);
  }
  document.addEventListener('DOMContentLoaded', init);
})();
