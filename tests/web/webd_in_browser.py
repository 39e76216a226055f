#!/usr/bin/python3
"""The web program in a real browser (Debian's chromium, headless, driven by chromedriver through
Selenium), with a real mosquitto, the station service on an emulated selector and qtr57_webd:
  - the login form; the stations page lists the station and a station whose base topic carries
    <script> and <img onerror> markup, shown as text with no script run (a trap global stays
    unset); a station appearing, and one going offline, show without a reload;
  - on the station's page the lamps come from the retained states; a click switches RX1 to remote
    and a channel, and the byte is on the station's wire; Space on a focused button does the same;
    a command from another client lights the lamp; buttons carry their accessible names and
    pressed states; the panel in the window's proportions on a desktop, a phone and at 2x;
  - a station behind a broker of its own, bridged: listed beside the first, and out of reach on
    its page and its row when its broker goes (its "online" stays here), back when it returns;
  - the read-only viewer's page never has an enabled control (the broker's verdict is asked as
    the page opens), and a command forged over the viewer's socket reaches nothing; a user whose
    rules refuse RX1's commands sees RX2's controls only;
  - the station stopped shows its red line with no enabled control; its return restores the
    lamps, with no command published and no byte on its wire.
usage: webd_in_browser.py <qtr57_webd> <qtr57_selectord> <emulated_selector> <mosquitto>
                          <mosquitto_passwd> <mosquitto_pub> <work>
"""
import os
import signal
import subprocess
import sys
import tempfile
import time

from selenium import webdriver
from selenium.common.exceptions import TimeoutException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

from webd_fixture import Fixture, process_under

webd, selectord, selector, mosquitto, mosquitto_passwd, mosquitto_pub, work = sys.argv[1:8]
mosquitto_sub = os.path.join(os.path.dirname(mosquitto_pub), "mosquitto_sub")
fixture = Fixture(work)
fixture.start_broker(mosquitto, mosquitto_passwd)
base = "qtr57/browser/EMUL0001"
names = {3: "40 m dipole", 5: "Beverage NE"}
station = fixture.start_station(selectord, selector, base, channels=names)
# A second station behind a broker of its own, bridged to the test's broker, beating every 5 s.
bridged = "qtr57/browser/BRIDGED"
station_broker = fixture.start_bridged_broker(mosquitto, bridged)
fixture.start_station(selectord, selector, bridged, serial="EMUL0002",
                      broker_port=fixture.station_broker_port, keepalive=5)
fixture.start_webd(webd)


def publish(topic, payload, retain=True):
    command = [mosquitto_pub, "-h", "127.0.0.1", "-p", str(fixture.broker_port), "-u", "operator",
               "-P", "op-secret", "-q", "1", "-t", topic, "-m", payload]
    subprocess.run(command + (["-r"] if retain else []), check=True, timeout=20)


script_base = "qtr57/<script>window.__pwned=1</script>"
image_base = "qtr57/<img src=x onerror=\"window.__pwned=2\">"
for markup in (script_base, image_base):
    publish(markup + "/availability", "online")
    publish(markup + "/link", "up")
    publish(markup + "/rx1/state", "<img src=x onerror=\"window.__pwned=3\">")
# Channel names carrying markup, one of them RX2's channel, with a right-to-left override after it.
publish(image_base + "/rx2/state", "3")
publish(image_base + "/channels",
        '["<script>window.__pwned=4</script>", "", "<img src=x onerror=__pwned=5>\\u202e", "",'
        ' "", ""]')

options = webdriver.ChromeOptions()
options.binary_location = "/usr/bin/chromium"
profile = tempfile.mkdtemp(prefix="profile-", dir=work)
for flag in ("--headless", "--no-sandbox", "--user-data-dir=" + profile, "--window-size=1024,768",
             "--disable-dev-shm-usage"):
    options.add_argument(flag)
options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
browser = webdriver.Chrome(service=Service("/usr/bin/chromedriver",
                                           log_path=fixture.path("chromedriver.log")),
                           options=options)


def fail(text):
    try:
        browser.save_screenshot(fixture.path("failure.png"))
        print("--- browser log:\n" + "\n".join(str(entry) for entry in browser.get_log("browser")),
              file=sys.stderr)
        print("--- page:\n" + browser.page_source[-3000:], file=sys.stderr)
    finally:
        browser.quit()
    fixture.fail(text)


def wait(what, condition, seconds=20):
    try:
        WebDriverWait(browser, seconds, poll_frequency=0.1).until(lambda driver: condition())
    except TimeoutException:
        fail("timed out waiting for " + what)


def row_texts():
    return browser.execute_script(
        "return Array.from(document.querySelectorAll('#rows tr')).map("
        "row => Array.from(row.cells).map(cell => cell.textContent));")


def row_of(wanted):
    for row in row_texts():
        if row[0] == wanted:
            return row
    return None


def log_in(user, password):
    """The login form filled in as a user would, from the page the browser is on."""
    wait("the login form", lambda: browser.current_url.endswith("/login"))
    browser.find_element(By.ID, "user").send_keys(user)
    browser.find_element(By.ID, "password").send_keys(password)
    browser.find_element(By.ID, "login").click()
    wait(user + "'s stations page", lambda: browser.current_url.endswith("/stations"))


def open_station(station):
    browser.get(fixture.origin + "/station?base=" + station.replace("/", "%2F"))


try:
    # --- Log in ---
    browser.get(fixture.origin + "/")
    log_in("operator", "op-secret")
    cookies = browser.get_cookies()
    if browser.execute_script("return document.cookie") != "" or len(cookies) != 1 or \
            not cookies[0].get("httpOnly") or cookies[0].get("sameSite") != "Strict":
        fail(f"the session cookie as the browser keeps it: {cookies}")

    # --- The stations, live ---
    # Two stations, one of them behind its bridge.
    for listed in (base, bridged):
        wait("the row of " + listed, lambda: (row_of(listed) or [None] * 3)[1:3] == ["online", "up"], 30)
    wait("the rows carrying markup", lambda: row_of(script_base) and row_of(image_base))
    if row_of(script_base)[3] != "unreadable: <img src=x onerror=\"window.__pwned=3\">":
        fail(f"the state carrying markup: {row_of(script_base)}")
    wait("the channel name carrying markup", lambda: row_of(image_base)[4] ==
         "channel 3 <img src=x onerror=__pwned=5>\ufffd")
    if browser.execute_script("return typeof window.__pwned") != "undefined":
        fail("a script carried in a base topic, a state or a channel name ran")
    if browser.execute_script("return document.querySelectorAll('#rows img, #rows script').length"):
        fail("markup from the broker became elements")
    third = "qtr57/browser/THIRD"
    publish(third + "/availability", "online")
    publish(third + "/link", "up")
    wait("a third station appearing", lambda: row_of(third) is not None, 5)
    publish(third + "/availability", "offline")
    wait("the third station going offline", lambda: row_of(third)[1] == "offline", 5)

    # --- The station's page ---
    link = browser.execute_script(
        "return Array.from(document.querySelectorAll('#rows a')).find("
        "a => a.textContent === arguments[0]);", base)
    link.click()
    wait("the station's page", lambda: "/station?base=" in browser.current_url)

    def button(label):
        return browser.find_element(By.CSS_SELECTOR, f"button[aria-label='{label}']")

    def pressed(label):
        return button(label).get_attribute("aria-pressed") == "true"

    def image(label):
        return button(label).find_element(By.TAG_NAME, "img").get_attribute("src")

    wait("the lamps from the retained states",
         lambda: button("Receiver 1 remote control").is_enabled() and not pressed("Receiver 1 remote control"))
    if button("Receiver 1, channel 3").is_enabled() or not image("Receiver 1, channel 3").endswith("slot_disabled.png"):
        fail("a channel of a receiver under manual control is enabled")
    before = len(fixture.wire_bytes())
    button("Receiver 1 remote control").click()
    wait("RX1 under remote control", lambda: pressed("Receiver 1 remote control"))
    button("Receiver 1, channel 2").click()
    wait("the RX1 channel 2 lamp", lambda: pressed("Receiver 1, channel 2") and
         image("Receiver 1, channel 2").endswith("slot_selected.png"))
    fixture.wait_for("the byte of RX1 channel 2 on the wire",
                     lambda: any("RX1: channel 2 " in line for line in fixture.wire_bytes()[before:]),
                     10)
    # The keyboard: Space on a focused button clicks it.
    button("Receiver 1, channel 5").send_keys(Keys.SPACE)
    fixture.wait_for("the byte of RX1 channel 5 on the wire",
                     lambda: any("RX1: channel 5 " in line for line in fixture.wire_bytes()[before:]),
                     10)
    wait("the RX1 channel 5 lamp", lambda: pressed("Receiver 1, channel 5") and not pressed("Receiver 1, channel 2"))
    # A command from another client lights the lamp.
    publish(base + "/rx2/set", "none", retain=False)
    wait("RX2 under remote control", lambda: pressed("Receiver 2 remote control"))
    publish(base + "/rx2/set", "4", retain=False)
    wait("the RX2 channel 4 lamp from another client", lambda: pressed("Receiver 2, channel 4") and
         image("Receiver 2, channel 4").endswith("slot_selected.png"))
    if browser.find_element(By.ID, "trouble").text != "":
        fail("a red line with the station up: " + browser.find_element(By.ID, "trouble").text)
    # What a screen reader reads: the window's names and descriptions.
    described = {label: button(label).get_attribute("aria-description")
                 for label in ("Receiver 1 remote control", "Receiver 1, channel 5",
                               "Receiver 1, channel 1")}
    if described != {"Receiver 1 remote control": "on, receiver 1 under remote control",
                     "Receiver 1, channel 5": "Beverage NE, selected",
                     "Receiver 1, channel 1": "not selected"}:
        fail(f"the buttons' descriptions: {described}")
    # The channels' names as tooltips, on the buttons and the column numbers.
    tooltips = [button(f"Receiver 2, channel {channel}").get_attribute("title")
                for channel in range(1, 7)]
    columns = browser.execute_script(
        "return Array.from(document.querySelectorAll('.numbers span')).map(span => span.title);")
    if tooltips != ["", "", "3 40 m dipole", "", "5 Beverage NE", ""] or columns[1:] != tooltips:
        fail(f"the channels' tooltips: buttons {tooltips}, columns {columns}")
    # Tab moves from button to button in the window's order.
    browser.execute_script("arguments[0].focus();", button("Receiver 1, channel 5"))
    browser.switch_to.active_element.send_keys(Keys.TAB)
    if browser.switch_to.active_element.get_attribute("aria-label") != "Receiver 1, channel 6":
        fail("Tab from channel 5 went to " +
             str(browser.switch_to.active_element.get_attribute("aria-label")))

    # The panel's proportions: the window's template (controls at x 6, 96 ... 245 and y 12, 48
    # of 274 x 74 dialog units), the same on a desktop, on a phone and at 2x, whole on the
    # phone's narrow screen, and the images drawn from their 2x files where pixels are dense.
    def geometry():
        return browser.execute_script("""
            const panel = document.getElementById('panel').getBoundingClientRect();
            const shown = Array.from(document.querySelectorAll('#panel button, .numbers span'))
                .filter(element => element.getClientRects().length > 0);
            return {
              aspect: panel.width / panel.height, right: panel.right,
              viewport: document.documentElement.clientWidth,
              shares: shown.map(element => {
                const box = element.getBoundingClientRect();
                return [(box.left - panel.left) / panel.width, (box.top - panel.top) / panel.height,
                        box.width / panel.width, box.height / panel.height];
              }),
              sources: Array.from(document.querySelectorAll('#panel img')).map(i => i.currentSrc),
              // Text scaled with the panel: each label within its place.
              fits: Array.from(document.querySelectorAll('#panel .receiver, .numbers span'))
                .every(text => text.scrollWidth <= text.clientWidth + 1 &&
                               text.scrollHeight <= text.clientHeight + 1)};""")

    desktop = geometry()
    # In the page's order: the six column numbers, then each row's toggle and six channels.
    first, second_row = desktop["shares"][7], desktop["shares"][13]
    if not desktop["fits"] or abs(first[0] - 96 / 274) > 0.01 or abs(first[1] - 12 / 74) > 0.01 or \
            abs(second_row[1] - 48 / 74) > 0.01 or abs(desktop["aspect"] - 411 / 120.25) > 0.02:
        fail(f"the panel is not laid out as the window's template: {desktop}")
    for name, metrics in (("phone", {"width": 390, "height": 844, "deviceScaleFactor": 3, "mobile": True}),
                          ("2x", {"width": 1024, "height": 768, "deviceScaleFactor": 2, "mobile": False})):
        browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", metrics)
        browser.refresh()  # as the phone would load it
        wait("the 2x images on the " + name, lambda: pressed("Receiver 1, channel 5") and
             all(source.endswith("@2x.png") for source in geometry()["sources"]))
        scaled = geometry()
        if not scaled["fits"] or scaled["right"] > scaled["viewport"] or abs(scaled["aspect"] - desktop["aspect"]) > 0.02 or \
                len(scaled["shares"]) != len(desktop["shares"]) or \
                any(abs(a - b) > 0.01 for shown, drawn in zip(scaled["shares"], desktop["shares"])
                    for a, b in zip(shown, drawn)):
            fail(f"the panel on the {name}: {scaled}, on the desktop: {desktop}")
        browser.save_screenshot(fixture.path(f"station-{name}.png"))
    browser.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})

    # --- The bridged station out of reach: its broker gone, "online" stays on this one ---
    station_page = browser.current_url
    open_station(bridged)
    wait("the bridged station's controls", lambda: button("Receiver 1 remote control").is_enabled(), 30)
    station_broker.kill()
    station_broker.wait(10)
    lost = time.monotonic()
    # Within two of its keepalives (10 s) of its last beat; a wide margin for a loaded machine.
    wait("the bridged station out of reach", lambda: browser.find_element(By.ID, "trouble").text ==
         "The station is out of reach!", 40)
    if time.monotonic() - lost < 2:
        fail("out of reach before any beat could be missed")
    if button("Receiver 1 remote control").is_enabled():
        fail("a control of a station out of reach is enabled")
    browser.get(fixture.origin + "/stations")
    wait("the bridged station's row out of reach",
         lambda: (row_of(bridged) or [None, None])[1] == "online, out of reach")
    # Its broker back: the bridge and the station come back, and so does the row.
    station_broker = fixture.start_bridged_broker(mosquitto, bridged)
    wait("the bridged station's row back", lambda: (row_of(bridged) or [None, None])[1] == "online", 60)
    browser.get(station_page)
    wait("the station's page again", lambda: pressed("Receiver 1, channel 5"), 30)

    # --- The station stopped, then back: the red line, then the lamps, nothing sent ---
    watcher = subprocess.Popen([mosquitto_sub, "-h", "127.0.0.1", "-p", str(fixture.broker_port),
                                "-u", "operator", "-P", "op-secret", "-v", "-t", base + "/+/set"],
                               stdout=open(fixture.path("commands.log"), "w"),
                               stderr=subprocess.DEVNULL)
    fixture.processes.append(watcher)
    last_byte = fixture.wire_bytes()[-1].split()[1]
    service = process_under(station.pid, selectord)
    if service is None:
        fail("no station service running")
    os.kill(service, signal.SIGTERM)
    if station.wait(20) != 0:
        fail(f"the station ended with status {station.returncode}")
    wait("the red line of the station stopped",
         lambda: browser.find_element(By.ID, "trouble").text == "The station is offline!")
    if any(button(label).is_enabled() for label in ("Receiver 1 remote control", "Receiver 1, channel 2")):
        fail("a control of a stopped station is enabled")
    station = fixture.start_station(selectord, selector, base, lines=last_byte)
    wait("the lamps of the station back", lambda: browser.find_element(By.ID, "trouble").text == ""
         and pressed("Receiver 1, channel 5") and pressed("Receiver 2, channel 4") and button("Receiver 1, channel 2").is_enabled(),
         30)
    time.sleep(1)
    if fixture.wire_bytes():
        fail(f"bytes on the wire of the station back: {fixture.wire_bytes()}")
    if open(fixture.path("commands.log")).read():
        fail("commands sent on the station's return:\n" + open(fixture.path("commands.log")).read())
    # --- The read-only viewer: no enabled control, and a forged command changes nothing ---
    browser.find_element(By.ID, "logout").click()
    log_in("viewer", "view-secret")
    open_station(base)
    labels = ["Receiver 1 remote control", "Receiver 2 remote control"] + \
        [f"Receiver {receiver}, channel {channel}" for receiver in (1, 2) for channel in range(1, 7)]
    # Checked at each step of the wait: no control is ever enabled for the viewer, the lamps and
    # the line come without a click.
    def viewer_page():
        if any(button(label).is_enabled() for label in labels):
            fail("the viewer has an enabled control")
        return pressed("Receiver 1, channel 5") and \
            browser.find_element(By.ID, "trouble").text == "This user may not command this station!"
    wait("the viewer's lamps and line", viewer_page)
    before = len(fixture.wire_bytes())
    # A command forged over a socket of the viewer's own session: the broker refuses it.
    browser.execute_script(
        "const socket = new WebSocket('ws://' + location.host + '/socket');"
        "socket.onopen = () => socket.send(JSON.stringify({base: arguments[0], rx: 1, word: '3'}));",
        base)
    time.sleep(2)
    if len(fixture.wire_bytes()) != before or not pressed("Receiver 1, channel 5"):
        fail("the viewer's forged command reached the station")
    # A user whose rules allow RX2's commands and not RX1's: RX2's controls only, no red line.
    browser.find_element(By.ID, "logout").click()
    log_in("half", "half-secret")
    open_station(base)
    wait("RX2's controls for a user who may command RX2 only",
         lambda: button("Receiver 2 remote control").is_enabled())
    if any(button(label).is_enabled() for label in labels if label.startswith("Receiver 1")) or \
            browser.find_element(By.ID, "trouble").text != "":
        fail("RX1 enabled, or a red line, for a user who may command RX2 only")

    violations = [entry for entry in browser.get_log("browser")
                  if "Content Security Policy" in entry.get("message", "")]
    if violations:
        fail(f"the pages broke their own policy: {violations}")
    browser.save_screenshot(fixture.path("station.png"))
finally:
    browser.quit()
fixture.finish()
print("PASS: login, stations live with markup shown as text, the panel's clicks and Space on the "
      "wire, another client's command on the lamps, the station stopped and back with nothing sent")
