/*
 * Plays one audio stream and keeps a progress display, two level meters and a set of signals in
 * step with it. LoadFile opens the stream, registers its syncs and may start background readers
 * for the cue point and the wave samples. Play starts a timer whose ticks pass on position and
 * levels and notice when a chained file has taken over. Sync callbacks arrive on the audio layer's
 * thread and are queued to the player's own. Readers share FLink with the player and carry the
 * generation they were started for, which moves on with each new file.
 */
#include "OrvDXPlayer.h"

#include "AudioLib.h"
#include "DecodeThread.h"
#include "ObtenerMuestrasThread.h"
#include "OrvAudioProgress.h"
#include "OrvLevel.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace {

// Blanks and control characters off both ends.
QString TrimBlanks(const QString &text) {
    // Text made only of blanks ends with from equal to to, which yields an empty string.
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && text.at(from).unicode() <= 32)
        ++from;
    while (to > from && text.at(to - 1).unicode() <= 32)
        --to;
    return text.mid(from, to - from);
}

// Takes both slash kinds whatever the platform. With neither, lastIndexOf gives -1 and the name
// starts at 0. Only the last extension goes: "a/Mix.v2.mp3" becomes "Mix.v2".
QString BaseName(const QString &path) {
    QString name = path.mid(std::max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
    const qsizetype dot = name.lastIndexOf('.');
    return dot >= 0 ? name.left(dot) : name;
}

// The text after the base's first "-", and whether the rest holds another "-".
bool SplitRest(const QString &base, QString *rest) {
    // "0042 - Band - Song" puts "Band - Song" in rest and returns true; "0042 - Song" returns
    // false. Without any dash rest is left untouched, so callers use it only after true.
    const qsizetype dash = base.indexOf('-');
    if (dash < 0)
        return false;
    *rest = TrimBlanks(base.mid(dash + 1));
    return rest->contains('-');
}

} // namespace

// Decibels moved up by 90 so that they fit 0 to 90: 32768 gives 90, 16384 is about -6 dB and gives
// 84, and 1 is about -90 dB and gives 0.
int LevelToDB(quint16 peak) {
    // log10(0) is minus infinity, which cannot be converted to an int.
    if (peak == 0)
        return 0;
    return RoundHalfEven(20.0 * std::log10(double(peak) / 32768.0)) + 90;
}

QString ExtractCode(const QString &path) {
    const QString base = BaseName(path);
    const qsizetype dash = base.indexOf('-');
    return dash >= 0 ? TrimBlanks(base.left(dash)) : base;
}

// Needs two dashes. With fewer, this and ExtractTitle both return the whole base name, so "0042 -
// Song.mp3" gives "0042 - Song" for performer and title alike.
QString ExtractPerformer(const QString &path) {
    const QString base = BaseName(path);
    QString rest;
    if (!SplitRest(base, &rest))
        return base;
    return TrimBlanks(rest.left(rest.indexOf('-')));
}

// Splits only at the second dash, so later ones stay in the title: "0042 - Band - Song - Live"
// gives "Song - Live".
QString ExtractTitle(const QString &path) {
    const QString base = BaseName(path);
    QString rest;
    if (!SplitRest(base, &rest))
        return base;
    return TrimBlanks(rest.mid(rest.indexOf('-') + 1));
}

TOrvDXPlayer::TOrvDXPlayer(QObject *owner)
    : QObject(owner), FTimer(new QTimer(this)), FLink(std::make_shared<TPlayerLink>()) {
    FLink->Player = this;
    FTimer->setInterval(33);
    connect(FTimer, &QTimer::timeout, this, &TOrvDXPlayer::TimerTick);
}

TOrvDXPlayer::~TOrvDXPlayer() {
    // Stopping comes first, while the stream, the display and the meters are still attached,
    // because Stop resets them and emits OnStop.
    if (IsPlaying())
        Stop();
    FTimer->stop();
    if (FCueSearch)
        FCueSearch->requestInterruption();
    // Readers still running find no player to deliver to.
    FLink->Player = nullptr;
    FreeStream();
    if (FAudioProgress)
        FAudioProgress->SetPlayer(nullptr);
}

bool TOrvDXPlayer::TimerActive() const {
    return FTimer->isActive();
}

// The parent must be a QWidget, since its window goes to Init. Otherwise this throws, and the
// exception passes through LoadFile and SetAudioDeviceIndex to their callers.
void TOrvDXPlayer::InitDevice() {
    auto *window = qobject_cast<QWidget *>(parent());
    if (!window)
        throw std::runtime_error("El owner debe ser twincontrol");
    Init(int(FAudioDeviceIndex), 44100, 0, window, nullptr);
    FInitialisedDevice = FAudioDeviceIndex;
}

// Leaves the old handle value in FStream, so a caller that carries on must assign FStream next, as
// both branches of LoadFile do.
void TOrvDXPlayer::FreeStream() {
    StreamFree(FStream);
}

void TOrvDXPlayer::LoadFile(const QString &path) {
    FFileName = path;
    FChainedName.clear();
    FFilesHeard = 0;
    FError.clear();
    // What readers of the previous file find is no longer wanted.
    ++FGeneration;
    if (FCueSearch)
        FCueSearch->requestInterruption();
    if (FInitialisedDevice < 0)
        InitDevice();
    // Must come before FreeStream: the old cue sync is removed through the stream it was set on.
    SetCueSecs(0);
    FreeStream();
    if (!path.isEmpty() && QFileInfo(path).isFile()) {
        FCueSync = 0;
        // Done before the stream is opened, so the names are those of the new file even if opening
        // it then fails.
        TakeNames(path);
        if (GetDevice() != FAudioDeviceIndex)
            SetDevice(FAudioDeviceIndex);
        FStream = StreamCreateFile(false, QFile::encodeName(path).constData(), 0, 0, 0);
        if (FStream) {
            ChannelSetSync(FStream, SYNC_SLIDE, 0, &TOrvDXPlayer::SlideSyncProc, this);
            ChannelSetSync(FStream, SYNC_END, 0, &TOrvDXPlayer::EndSyncProc, this);
            ChannelUpdate(FStream, 0);
            // A new stream does not know the stored volume, so it is applied again here.
            SetVolume(FVolume);
            if (FAutoCue)
                StartCueSearch();
            if (AutoGetWave)
                StartWaveReader();
        } else {
            FError = QStringLiteral("No se puede leer el archivo %1: no es audio que se pueda "
                                    "reproducir, o está incompleto")
                         .arg(QFileInfo(path).fileName());
        }
    } else {
        FreeStream();
        FStream = 0;
        // A path that does not exist keeps FFileName and the earlier names and only sets the
        // error. An empty path also resets the cue, the intro, the title and the performer.
        if (!path.isEmpty()) {
            FError = QStringLiteral("El archivo ") + path + QStringLiteral(" no existe");
        } else {
            FError = QStringLiteral("Se paso un nombre de archivo vacio al reproductor");
            FFileName.clear();
            SetCueSecs(0);
            SetIntroSecs(0);
            SetAudioName(QString());
            SetPerformerName(QString());
        }
    }
}

void TOrvDXPlayer::TakeNames(const QString &path) {
    if (!DecodeFileName)
        return;
    SetAudioName(ExtractTitle(path));
    SetPerformerName(ExtractPerformer(path));
    SetAudioCode(ExtractCode(path));
}

// Fields change only once the stream has accepted the file; a refusal leaves them as they were.
// FChainedName waits for FollowChain, and FChainEndSecs serves GetPosition in between.
bool TOrvDXPlayer::ChainFile(const QString &next, double endSecs, double startSecs) {
    if (!FStream || !StreamChainFile(FStream, QFile::encodeName(next).constData(),
                                     ChannelSeconds2Bytes(FStream, endSecs),
                                     ChannelSeconds2Bytes(FStream, startSecs)))
        return false;
    FChainedName = next;
    FChainEndSecs = endSecs;
    return true;
}

// Polled by the timer. ChannelGetPlace reports how many chained files have been entered: when that
// goes from 0 to 1, the chained name becomes the current one, and the next tick sees 1 on both
// sides and returns.
void TOrvDXPlayer::FollowChain() {
    DWORD heard = 0;
    if (!FStream || ChannelGetPlace(FStream, &heard) == POS_INVALID || heard == FFilesHeard)
        return;
    FFilesHeard = heard;
    FFileName = std::exchange(FChainedName, QString());
    ++FGeneration;
    if (FCueSearch)
        FCueSearch->requestInterruption();
    // The cue belonged to the previous file. Clearing it also removes its sync, so it cannot fire
    // during the new one.
    SetCueSecs(0);
    TakeNames(FFileName);
    if (FAutoCue)
        StartCueSearch();
    if (AutoGetWave)
        StartWaveReader();
    UpdateProgress();
    // Emitted last, so a handler sees the new file name and an empty FChainedName, and can chain
    // another file.
    emit OnNextFile(this);
}

// Starts or resumes. The timer runs even when no stream is loaded; its ticks then report position
// 0 and silence.
void TOrvDXPlayer::Play() {
    FTimer->start();
    FCueReached = false;
    // A device changed since loading takes effect by loading again.
    if (FStream && ChannelGetDevice(FStream) != FAudioDeviceIndex)
        LoadFile(FFileName);
    // Tested after the reload above, which can fail and leave no stream.
    if (!FStream)
        return;
    ChannelSetAttribute(FStream, ATTRIB_VOL, float(FVolume) / 100.0f);
    // Resuming skips the loop flag and OnPlay, but the cue-in below still applies.
    if (ChannelIsActive(FStream) == ACTIVE_PAUSED) {
        ChannelPlay(FStream, false);
    } else {
        ChannelFlags(FStream, FLoop ? SAMPLE_LOOP : 0, SAMPLE_LOOP);
        // A start that fails reports the cue as reached, so listeners of OnCueReached still get
        // their signal. OnPlay follows either way.
        if (!ChannelPlay(FStream, false))
            DoCueReached();
        emit OnPlay(this);
    }
    ApplyCueIn();
    UpdateProgress();
}

// A toggle: in any state but ACTIVE_PLAYING it starts the channel, without Play's reload, loop
// flag, cue-in or OnPlay.
void TOrvDXPlayer::Pause() {
    if (ChannelIsActive(FStream) == ACTIVE_PLAYING) {
        ChannelPause(FStream);
        // Stopped before the levels are zeroed, or the next tick would write over them.
        FTimer->stop();
        if (FAudioProgress) {
            FAudioProgress->SetLeftLevel(0);
            FAudioProgress->SetRightLevel(0);
            // Runs pending events, among them the repaint of the emptied bars. Other queued work,
            // such as a sync handler, can run here too.
            QCoreApplication::processEvents();
        }
        SetMeter(FLevelLeft, 0);
        SetMeter(FLevelRight, 0);
    } else {
        ChannelPlay(FStream, false);
        FTimer->start();
    }
}

void TOrvDXPlayer::Stop() {
    // A running fade is replaced by one of 0 ms back to FVolume, so the next start is not left at
    // the faded volume.
    if (ChannelIsSliding(FStream, ATTRIB_VOL))
        ChannelSlideAttribute(FStream, ATTRIB_VOL, float(FVolume) / 100.0f, 0);
    FTimer->stop();
    ChannelStop(FStream);
    ClearProgress();
    emit OnStop(this);
    SetMeter(FLevelLeft, 0);
    SetMeter(FLevelRight, 0);
    SetPosition(0);
}

double TOrvDXPlayer::GetLength() const {
    if (!FStream)
        return 0;
    return ChannelBytes2Seconds(FStream, ChannelGetLength(FStream, POS_BYTE));
}

// The place in the file that FFileName names. With a chain end of 180, a switch the timer has not
// yet seen reads as 180, not as a few moments into the next file.
double TOrvDXPlayer::GetPosition() const {
    if (!FStream)
        return 0;
    DWORD heard = 0;
    const QWORD position = ChannelGetPlace(FStream, &heard);
    // A chained file heard before the timer took it up: the loaded file is at its end.
    if (heard != FFilesHeard)
        return FChainEndSecs;
    return ChannelBytes2Seconds(FStream, position);
}

// A target beyond the end is ignored, not clamped: 250 in a 200-second file leaves the position
// alone.
void TOrvDXPlayer::SetPosition(double seconds) {
    if (FStream && GetLength() >= seconds)
        ChannelSetPosition(FStream, ChannelSeconds2Bytes(FStream, seconds), POS_BYTE);
}

// A stalled channel counts as playing, because it goes on by itself once data arrives.
bool TOrvDXPlayer::IsPlaying() const {
    if (!FStream)
        return false;
    const DWORD state = ChannelIsActive(FStream);
    return state == ACTIVE_PLAYING || state == ACTIVE_STALLED;
}

// Moves only forward: with a cue-in of 3, position 1 jumps to 3 and position 10 stays.
void TOrvDXPlayer::ApplyCueIn() {
    if (FCueInEnabled && GetPosition() < FCueInSecs)
        SetPosition(FCueInSecs);
}

// Emits once per Play, which clears the flag. When the cue sync has already reported, the end of
// the file adds no second signal.
void TOrvDXPlayer::DoCueReached() {
    if (FCueReached)
        return;
    FCueReached = true;
    emit OnCueReached(this);
}

// The cue counts back from the end: 5 in a 200-second stream sets the sync at 195. The old sync
// goes first, or both would fire. Zero or less leaves no cue.
void TOrvDXPlayer::SetCueSecs(double seconds) {
    if (FCueSync)
        ChannelRemoveSync(FStream, FCueSync);
    FCueSync = 0;
    if (seconds > 0) {
        FCueSecs = seconds;
        FCueSync =
            ChannelSetSync(FStream, SYNC_POS, ChannelSeconds2Bytes(FStream, GetLength() - seconds),
                           &TOrvDXPlayer::CueSyncProc, this);
    } else {
        FCueSecs = 0;
    }
    UpdateProgress();
}

void TOrvDXPlayer::SetIntroSecs(double seconds) {
    FIntroSecs = seconds;
    UpdateProgress();
}

void TOrvDXPlayer::UpdateProgress() {
    if (!FAudioProgress)
        return;
    FAudioProgress->SetDuration(GetLength());
    FAudioProgress->SetTitle(FAudioName);
    FAudioProgress->SetPerformer(FPerformerName);
    FAudioProgress->SetCode(FAudioCode);
    FAudioProgress->SetCue(FCueSecs);
    FAudioProgress->SetIntro(FIntroSecs);
    FAudioProgress->SetFadeTimeMS(FFadeTimeMS);
}

// Levels are always zeroed, the rest only where ClearProgressItems has the item's bit. The
// player's own fields stay, so the next UpdateProgress brings the values back.
void TOrvDXPlayer::ClearProgress() {
    if (!FAudioProgress)
        return;
    FAudioProgress->SetLeftLevel(0);
    FAudioProgress->SetRightLevel(0);
    auto has = [this](TClearProgressItem item) { return ClearProgressItems & (1u << item); };
    if (has(cpPosition))
        FAudioProgress->SetPosition(0);
    if (has(cpCue))
        FAudioProgress->SetCue(0);
    if (has(cpIntro))
        FAudioProgress->SetIntro(0);
    if (has(cpTitle))
        FAudioProgress->SetTitle(QString());
    if (has(cpPerformer))
        FAudioProgress->SetPerformer(QString());
    if (has(cpCode))
        FAudioProgress->SetCode(QString());
}

void TOrvDXPlayer::SetAudioProgress(TOrvAudioProgress *value) {
    if (value == FAudioProgress)
        return;
    TOrvAudioProgress *old = FAudioProgress;
    // Stored before either display is told, so a call back into this method with the same display
    // returns at the equality test.
    FAudioProgress = value; // QPointer: a destroyed display reads as none
    if (old)
        old->SetPlayer(nullptr);
    if (value) {
        value->SetPlayer(this);
        if (IsPlaying())
            UpdateProgress();
    }
}

void TOrvDXPlayer::StartCueSearch() {
    if (FFileName.isEmpty() || !QFileInfo(FFileName).isFile())
        return;
    auto *search = new TDecodeThread(FFileName, CueLevel, FLink, FGeneration);
    // Released when it ends, delivered or not.
    connect(search, &QThread::finished, search, &QObject::deleteLater);
    // Kept so that a new file, SetAutoCue(false) or the destructor can ask the search to end. The
    // request is cooperative: the thread runs on until it checks for it.
    FCueSearch = search;
    TrackReader(search);
    // Started last, so that even a very short run finds finished already connected.
    search->start();
}

// No member keeps this reader, so a new load does not interrupt it; its generation number tells
// its samples from those of a later file.
void TOrvDXPlayer::StartWaveReader() {
    auto *reader = new TObtenerMuestrasThread(FFileName, FLink, FGeneration);
    connect(reader, &QThread::finished, reader, &QObject::deleteLater);
    TrackReader(reader);
    reader->start();
}

// The value goes straight to SetCueSecs, so it counts back from the end. The signal follows once
// the sync is set, even for a value that leaves no cue.
void TOrvDXPlayer::CueFound(double cueSecs) {
    SetCueSecs(cueSecs);
    emit OnCueFound(this);
}

void TOrvDXPlayer::WaveSamplesReady(TIntegerList *list) {
    if (FAudioProgress)
        FAudioProgress->SetWaveSamples(list);
    emit OnSamplesFound(this, list);
}

// Undoes the shift of LevelToDB: 84 becomes -6. Silence becomes -90 and is raised to the meter's
// minimum if that is higher.
void TOrvDXPlayer::SetMeter(TOrvLevel *meter, int level) {
    // level: dB above −90 dBFS (0 for silence), shown on the meters' one dBFS scale.
    if (meter)
        meter->SetLevel(qint16(std::max(level - 90, int(meter->MinValue()))));
}

void TOrvDXPlayer::UpdateLevels() {
    DWORD level = FStream ? ChannelGetLevel(FStream) : LEVEL_INVALID;
    // An unreadable level counts as silence, so the bars fall to zero instead of keeping the last
    // value.
    if (level == LEVEL_INVALID)
        level = 0;
    // The low word is left and the high word right: 0x40008000 gives left 32768, so 90, and right
    // 16384, so 84. The cap keeps results at 90 or below.
    const int left = LevelToDB(quint16(std::min<DWORD>(level & 0xFFFF, 32768)));
    const int right = LevelToDB(quint16(std::min<DWORD>(level >> 16, 32768)));
    try {
        if (FAudioProgress && FAudioProgress->ShowAudioLevel()) {
            FAudioProgress->SetLeftLevel(qint16(left));
            FAudioProgress->SetRightLevel(qint16(right));
        }
        SetMeter(FLevelRight, right);
        SetMeter(FLevelLeft, left);
    } catch (...) {
        // A display or meter that fails must not stop the ticking.
    }
}

void TOrvDXPlayer::TimerTick() {
    // Comes first, so that OnProgress handlers and the position below already refer to the chained
    // file.
    FollowChain();
    emit OnProgress(this);
    if (FAudioProgress) {
        try {
            FAudioProgress->SetPosition(GetPosition());
        } catch (...) {
            // As above: the timer goes on.
        }
    }
    UpdateLevels();
}

void TOrvDXPlayer::SetAudioCode(const QString &value) {
    FAudioCode = value;
    UpdateProgress();
}

void TOrvDXPlayer::SetAudioName(const QString &value) {
    FAudioName = value;
    UpdateProgress();
}

void TOrvDXPlayer::SetPerformerName(const QString &value) {
    FPerformerName = value;
    UpdateProgress();
}

// Opens the new device at once, but a loaded stream stays on its old one until Play notices the
// difference and reloads the file.
void TOrvDXPlayer::SetAudioDeviceIndex(DWORD value) {
    if (value == FAudioDeviceIndex)
        return;
    FAudioDeviceIndex = value;
    InitDevice();
}

// Switching off stops a running search but keeps a cue already found. Switching on searches the
// file already loaded.
void TOrvDXPlayer::SetAutoCue(bool value) {
    FAutoCue = value;
    if (!value) {
        if (FCueSearch)
            FCueSearch->requestInterruption();
    } else if (FStream) {
        StartCueSearch();
    }
}

// Kept as 0 to 100 and given to the channel as 0 to 1, so 75 becomes 0.75. Without a stream it is
// only stored, for the next load.
void TOrvDXPlayer::SetVolume(int value) {
    FVolume = std::clamp(value, 0, 100);
    if (FStream)
        ChannelSetAttribute(FStream, ATTRIB_VOL, float(FVolume) / 100.0f);
}

void TOrvDXPlayer::SetLoop(bool value) {
    FLoop = value;
    // When not playing, the value is only stored and Play applies it. The last argument is a mask,
    // so the channel's other flags stay as they are.
    if (IsPlaying())
        ChannelFlags(FStream, value ? SAMPLE_LOOP : 0, SAMPLE_LOOP);
}

// The meter starts at its minimum and then gets the current level at once, even if the timer is
// not running.
void TOrvDXPlayer::SetLevelLeft(TOrvLevel *value) {
    FLevelLeft = value;
    if (value)
        value->SetLevel(value->MinValue());
    UpdateLevels();
}

void TOrvDXPlayer::SetLevelRight(TOrvLevel *value) {
    FLevelRight = value;
    if (value)
        value->SetLevel(value->MinValue());
    UpdateLevels();
}

void TOrvDXPlayer::SetFadeTimeMS(int value) {
    FFadeTimeMS = std::max(value, 0);
    UpdateProgress();
}

void TOrvDXPlayer::SetCueInSecs(double value) {
    FCueInSecs = std::max(value, 0.0);
    ApplyCueIn();
}

void TOrvDXPlayer::SetCueInEnabled(bool value) {
    FCueInEnabled = value;
    ApplyCueIn();
}

// Syncs: the audio layer's thread. The work is queued for the user-interface thread; a sync of
// a stream that has been freed since (another file was loaded) finds another stream there and
// does nothing.
void TOrvDXPlayer::EndSyncProc(HSYNC, DWORD channel, DWORD, void *user) {
    auto *player = static_cast<TOrvDXPlayer *>(user);
    // The player is also the context object: Qt runs the lambda in the player's thread and drops
    // it if the player is destroyed first, so the captured pointer is not used after that.
    QMetaObject::invokeMethod(
        player,
        [player, channel] {
            if (player->FStream == channel)
                player->EndSync();
        },
        Qt::QueuedConnection);
}

void TOrvDXPlayer::CueSyncProc(HSYNC, DWORD channel, DWORD, void *user) {
    auto *player = static_cast<TOrvDXPlayer *>(user);
    QMetaObject::invokeMethod(
        player,
        [player, channel] {
            if (player->FStream == channel)
                player->CueSync();
        },
        Qt::QueuedConnection);
}

void TOrvDXPlayer::SlideSyncProc(HSYNC, DWORD channel, DWORD, void *user) {
    auto *player = static_cast<TOrvDXPlayer *>(user);
    QMetaObject::invokeMethod(
        player,
        [player, channel] {
            if (player->FStream == channel)
                player->SlideSync();
        },
        Qt::QueuedConnection);
}

// Without looping the signals come in the order OnCueReached (if still due), OnEnd, OnStop. When
// looping without a cue-in there is nothing to do, as the channel's loop flag carries on from the
// start.
void TOrvDXPlayer::EndSync() {
    if (!FLoop) {
        DoCueReached();
        emit OnEnd(this);
        Stop();
    } else if (FCueInEnabled) {
        // The channel's own loop goes back to 0, so the jump to the cue-in is made here. Play then
        // allows a new cue report.
        SetPosition(FCueInSecs);
        Play();
    }
}

void TOrvDXPlayer::CueSync() {
    // A looping file does not finish, so its cue is not announced.
    if (!FLoop)
        DoCueReached();
}

// A volume slide that ends while playing stops the player. After Stop's own slide the queued call
// finds the channel stopped and does nothing.
void TOrvDXPlayer::SlideSync() {
    if (IsPlaying())
        Stop();
}
