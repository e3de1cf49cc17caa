#!/usr/bin/python3
"""Debian's Chromium, headless, driven through chromedriver: logs in on the page, opens a
station's day, clicks its bar on a recording and checks that the audio element plays from there.

Usage: browser.py URL USER PASSWORD STATION DAY PROFILE_FOLDER
Prints what it saw; exit 0 when the audio played from the moment clicked."""
import sys
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as ec
from selenium.webdriver.support.ui import WebDriverWait


def main():
    url, user, password, station, day, profile = sys.argv[1:7]
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic",
                 "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync",
                 "--disable-dev-shm-usage", "--window-size=1920,1080", "--autoplay-policy=no-user-gesture-required",
                 # The server's own certificate, made by the test, is trusted by no authority.
                 "--ignore-certificate-errors", "--user-data-dir=" + profile):
        options.add_argument(flag)
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    try:
        return drive(driver, url, user, password, station, day)
    except Exception:
        for entry in driver.get_log("browser"):
            print("consola:", entry)
        print(driver.page_source[:3000])
        raise
    finally:
        driver.quit()


def drive(driver, url, user, password, station, day):
    wait = WebDriverWait(driver, 30)
    driver.get(url)
    wait.until(ec.visibility_of_element_located((By.ID, "usuario"))).send_keys(user)
    driver.find_element(By.ID, "clave").send_keys(password)
    driver.find_element(By.ID, "entrar").click()
    button = wait.until(ec.element_to_be_clickable(
        (By.CSS_SELECTOR, 'button.estacion[data-estacion="%s"]' % station)))
    button.click()
    wait.until(ec.visibility_of_element_located((By.ID, "barra")))
    driver.execute_script(
        "const d = document.getElementById('dia'); d.value = arguments[0];"
        "d.dispatchEvent(new Event('change'));", day)
    wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, "#barra .grabado"))
    # A day is a bar a screen wide, a minute is a pixel or two of it: a click on the day's
    # recording opens its hour close up below, and a click in the middle of the recording
    # there names a moment within a couple of seconds. That moment is worked out from where
    # the click landed, as the page does.
    ActionChains(driver).move_to_element(
        driver.find_elements(By.CSS_SELECTOR, "#barra .grabado")[0]).click().perform()
    span = wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, "#barraHora .grabado"))[0]
    ActionChains(driver).move_to_element(span).click().perform()
    clicked = driver.execute_script(
        "const b = document.getElementById('barraHora').getBoundingClientRect();"
        "const s = arguments[0].getBoundingClientRect();"
        "const h = Number(document.getElementById('marcasHora').children[0]"
        ".textContent.slice(0, 2));"
        "return [h * 3600 + (s.left + s.width / 2 - b.left) / b.width * 3600,"
        " 3600 / b.width];", span)
    started = time.monotonic()
    played = None
    while time.monotonic() - started < 30:
        state = driver.execute_script(
            "const a = document.getElementById('audio');"
            "return [a.currentTime, a.paused, a.error ? a.error.code : 0,"
            " document.getElementById('reloj').textContent,"
            " document.getElementById('aviso').textContent,"
            " document.getElementById('desde').textContent];")
        if state[2]:
            print("error del audio", state)
            return 1
        if state[0] > 1.5 and not state[1]:
            played = state
            break
        time.sleep(0.2)
    if not played:
        print("no avanzó", state)
        return 1
    print("tiempo %.2f reloj %s %s" % (played[0], played[3], played[5]))
    # The clock runs from the moment clicked: that moment and the audio's time.
    def seconds(text):
        h, m, s = (int(x) for x in text.split()[-1].split(":"))
        return h * 3600 + m * 60 + s
    start = seconds(played[5])
    if abs(start - clicked[0]) > clicked[1] + 1:
        print("se hizo clic en %.0f s del día y se oye desde %d" % (clicked[0], start))
        return 1
    if not played[3].startswith(day) or abs(seconds(played[3]) - start - played[0]) > 1.5:
        print("el reloj no sigue al audio")
        return 1
    # A moment no recording holds (the day's early hours) is said to be a gap, with the next
    # recorded moment offered; taking it plays from there.
    driver.execute_script(
        "const h = document.getElementById('hora'); h.value = '00:10:00';"
        "h.dispatchEvent(new Event('input'));")
    driver.find_element(By.ID, "irHora").click()
    notice = wait.until(lambda d: d.find_element(By.ID, "aviso").text.startswith(
        "Sin grabación de 00:00:00 a ") and d.find_element(By.ID, "aviso").text)
    print("aviso: %s" % notice)
    first = driver.execute_script("return document.getElementById('irGrabado').textContent")
    driver.find_element(By.ID, "irGrabado").click()
    resumed = wait.until(lambda d: d.execute_script(
        "const a = document.getElementById('audio');"
        "return a.currentTime > 0.5 && !a.paused &&"
        " document.getElementById('desde').textContent;"))
    if seconds(resumed) != seconds(first) or not notice.endswith(first.split()[-1] +
                                                                 " " + first):
        print("se ofreció %s y se oye %s (%s)" % (first, resumed, notice))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
