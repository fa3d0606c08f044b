#!/usr/bin/env python3
"""The browser half of tests/system/web_view.sh: drives headless Chromium
(Selenium and chromedriver from Debian) against the pages of tolvanctl serve
inside the lab and prints PASS/FAIL lines; exits 1 when a check failed.

Environment: TOLVAN_CTL (tolvanctl), TOLVAN_WORK (the lab's work folder with
the action scripts rename.sh, stop-c.sh, stop-serve.sh and many.sh);
TOLVAN_WEB_SCREENSHOT, when set, names a PNG for the 50-terminal page.
"""
import json
import os
import re
import subprocess
import sys
import time
import urllib.error
import urllib.request

from selenium import webdriver
from selenium.common.exceptions import NoAlertPresentException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

CTL = os.environ["TOLVAN_CTL"]
WORK = os.environ["TOLVAN_WORK"]
RO, RW, MANY = "http://127.0.0.1:8080", "http://127.0.0.1:8081", "http://127.0.0.1:8082"
SPOOF = "198.18.0.77"
failures = 0

# Every element the page makes itself; anything else came from outside.
PAGE_TAGS = {"html", "head", "meta", "title", "link", "script", "body", "header", "h1", "h2",
             "div", "input", "span", "label", "main", "aside", "ol", "li", "time", "section",
             "table", "thead", "tbody", "tr", "th", "td", "button"}

# The page as data: every node with its rows, read in one call.
READ_PAGE = """
return [...document.querySelectorAll('section.node')].map(s => ({
  address: s.dataset.address, hidden: s.hidden, stale: s.classList.contains('stale'),
  name: s.querySelector('.name').textContent,
  incomplete: !!s.querySelector('.badge.incomplete'),
  rows: [...s.querySelectorAll('tr.source')].map(r => ({
    slot: +r.dataset.slot, hidden: r.hidden, name: r.querySelector('.sname').textContent,
    label: r.querySelector('.label').textContent, owner: r.querySelector('.owner').textContent}))}));
"""


def check(what, ok, detail=""):
    global failures
    print(("PASS " if ok else "FAIL ") + what + (f" ({detail})" if detail and not ok else ""),
          flush=True)
    failures += 0 if ok else 1
    return ok


def wait_for(condition, seconds, step=0.05):
    end = time.monotonic() + seconds
    while True:
        try:
            value = condition()
        except Exception:  # the page may be between two renders
            value = None
        if value or time.monotonic() >= end:
            return value
        time.sleep(step)


def as_control(text):
    """Control characters of a text as one mark, to compare with shown_controls."""
    return "".join("\u25a1" if ord(c) < 0x20 or ord(c) == 0x7f else c for c in text)


def shown_controls(text):
    """What the page shows for a control character (its symbol, U+2400 on,
    U+FFFD, or the \\NNN escape that tolvanctl's JSON form gives it) as the
    same one mark."""
    text = re.sub(r"\\[0-9]{3}", "\u25a1", text)
    return "".join("\u25a1" if 0x2400 <= ord(c) <= 0x2421 or c == "\ufffd" else c for c in text)


def nodes(driver):
    return {n["address"]: n for n in driver.execute_script(READ_PAGE)}


def row(driver, address, slot):
    n = nodes(driver).get(address)
    return next((r for r in n["rows"] if r["slot"] == slot), None) if n else None


def post(url, body, headers):
    request = urllib.request.Request(url, data=body, headers=headers, method="POST")
    try:
        with urllib.request.urlopen(request, timeout=10) as answer:
            return answer.status, answer.read().decode()
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode()


def action(script):
    subprocess.run(["bash", os.path.join(WORK, script)], check=False)


def browse_owner(ns, address, slot):
    """The owner that one node's `tolvanctl browse --json` shows, or None."""
    out = subprocess.run(["ip", "netns", "exec", ns, CTL, "browse", "--json", "--timeout", "12"],
                         capture_output=True, text=True, check=False).stdout
    try:
        for t in json.loads(out)["terminals"]:
            if t["address"] == address:
                return next((s["owner"] for s in t["sources"] if s["slot"] == slot), None)
    except (ValueError, KeyError):
        pass
    return None


def start_browser():
    options = webdriver.ChromeOptions()
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                "--window-size=1400,1000", f"--user-data-dir={WORK}/browser/profile"):
        options.add_argument(arg)
    options.binary_location = "/usr/bin/chromium"
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def read_only_page(d):
    d.get(RO + "/")
    want = {"198.18.0.1": 8, "198.18.0.2": 8, "198.18.0.3": 3}
    shown = wait_for(lambda: all(len(nodes(d).get(a, {"rows": []})["rows"]) == n
                                 for a, n in want.items()), 45)
    check("the page shows nodes A, B and C with all their sources", shown, nodes(d).keys())
    c = nodes(d).get("198.18.0.3", {"rows": []})
    check("C's sources show slot, name and owner",
          [(r["slot"], r["name"]) for r in c["rows"]] ==
          [(1, "STUDIO C1"), (2, "STUDIO C2"), (3, "STUDIO C3")], c)
    controls = d.find_elements(By.CSS_SELECTOR, "button, select, textarea, form, input:not([type=search])")
    check("read-only: the page has no control but the search box", not controls,
          [e.tag_name for e in controls])
    status, _ = post(RO + "/api/alloc", b"action=alloc&node=198.18.0.3&slot=1&owner=1",
                     {"Content-Type": "application/x-www-form-urlencoded",
                      "Origin": "http://evil.example"})
    check("read-only: a forged POST is refused", status == 403, status)

    search = d.find_element(By.ID, "search")
    search.send_keys("studio c2")
    filtered = wait_for(lambda: [(a, [r["slot"] for r in n["rows"] if not r["hidden"]])
                                 for a, n in nodes(d).items() if not n["hidden"]]
                        == [("198.18.0.3", [2])], 3)
    check("the search by source name leaves only C's S002", filtered,
          [(a, n["hidden"]) for a, n in nodes(d).items()])
    search.clear()
    search.send_keys("TEST 0001")  # B's TEST 00017-00019 only (A has 00001-00008)
    by_name = wait_for(lambda: [(a, sum(not r["hidden"] for r in n["rows"]))
                                for a, n in nodes(d).items() if not n["hidden"]]
                       == [("198.18.0.2", 3)], 3)
    search.clear()
    search.send_keys("198.18.0.1")
    by_node = wait_for(lambda: [(a, sum(not r["hidden"] for r in n["rows"]))
                                for a, n in nodes(d).items() if not n["hidden"]]
                       == [("198.18.0.1", 8)], 3)
    check("the search also matches a node (all its sources) and a part of a name",
          by_node and by_name)
    search.clear()
    d.execute_script("document.getElementById('search').dispatchEvent(new Event('input'))")

    subprocess.run(["ip", "netns", "exec", "a", CTL, "alloc", "198.18.0.3", "1", "--owner",
                    "0x00C0FFEE00000001"], capture_output=True, check=False)
    t0 = time.monotonic()
    seen = wait_for(lambda: (row(d, "198.18.0.3", 1) or {}).get("owner")
                    == "held by 0x00C0FFEE00000001", 5, 0.02)
    took = time.monotonic() - t0
    # The delay is a figure to read, not a pass mark: this machine is shared.
    check("an allocation made by node A appears on the page", seen, row(d, "198.18.0.3", 1))
    print(f"    the allocation appeared {took:.2f} s after tolvanctl alloc returned "
          "(wanted: under 1 s)", flush=True)
    history = d.find_element(By.ID, "history").text
    check("the history tells the allocation", "source allocated: S001" in history, history[:200])
    return d


def spoofed_terminal(d):
    spoof = wait_for(lambda: nodes(d).get(SPOOF) if len(nodes(d).get(SPOOF, {"rows": []})["rows"])
                     == 4 else None, 15)
    check("the spoofed terminal's name shows as its characters",
          spoof and shown_controls(spoof["name"]) == as_control("<img src=x onerror=alert(1)>\a"),
          spoof and spoof["name"])
    names = [(r["name"], r["label"]) for r in spoof["rows"]] if spoof else []
    want = [("<svg onload=1>", "<u>lbl</u>"), ("<b>bold</b>", "<a href=x>"),
            ('"><i>x</i>', "<!--"), ("&lt;x&gt;\x1b[31m", "<p>\t\x7f")]
    check("its source names and labels show as their characters",
          [(shown_controls(a), shown_controls(b)) for a, b in names] ==
          [(as_control(a), as_control(b)) for a, b in want], names)
    foreign = d.execute_script("""
      const made = new Set(arguments[0]);
      const bad = [];
      for (const e of document.querySelectorAll('*')) {
        if (!made.has(e.localName)) bad.push(e.localName);
        for (const a of e.attributes) if (a.name.startsWith('on')) bad.push(e.localName + '@' + a.name);
      }
      const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_COMMENT);
      if (walker.nextNode()) bad.push('#comment');
      return bad;""", sorted(PAGE_TAGS))
    check("the spoofed advert adds no element, attribute or comment to the page", not foreign,
          foreign)
    try:
        d.switch_to.alert
        alerted = True
    except NoAlertPresentException:
        alerted = False
    check("no script of the spoofed advert ran", not alerted)


def allocating_page(d):
    d.get(RW + "/")
    wait_for(lambda: len(nodes(d).get("198.18.0.2", {"rows": []})["rows"]) == 8, 20)
    status, _ = post(RW + "/api/alloc", b"action=alloc&node=198.18.0.2&slot=3&owner=1",
                     {"Content-Type": "application/x-www-form-urlencoded",
                      "Origin": "http://evil.example"})
    token = d.execute_script("return window.tolvan.config.token")
    body = json.dumps({"action": "alloc", "node": "198.18.0.2", "slot": 3,
                       "owner": "0BAD0BAD0BAD0BAD"}).encode()
    status2, _ = post(RW + "/api/alloc", body, {"Content-Type": "application/json",
                                                "X-Tolvan-Token": token,
                                                "Origin": "http://evil.example"})
    status3, _ = post(RW + "/api/alloc", body, {"Content-Type": "application/json",
                                                "X-Tolvan-Token": "0" * 32})
    check("--allow-alloc: a form post, a post from another origin and a wrong token are refused",
          (status, status2, status3) == (403, 403, 403), (status, status2, status3))
    d.find_element(By.ID, "owner").send_keys("00C0FFEE000000B2")
    button = d.find_element(
        By.CSS_SELECTOR, "section.node[data-address='198.18.0.2'] tr.source[data-slot='3'] .act-alloc")
    button.click()
    granted = wait_for(lambda: "allocated for 0x00C0FFEE000000B2" in d.find_element(By.ID, "status").text, 10)
    check("--allow-alloc: a click allocates B's S003", granted, d.find_element(By.ID, "status").text)
    seen = wait_for(lambda: (row(d, "198.18.0.2", 3) or {}).get("owner") == "held by 0x00C0FFEE000000B2", 3)
    check("--allow-alloc: the page shows the new owner", seen, row(d, "198.18.0.2", 3))
    # Test-mode nodes send short adverts 5 to 15 s apart: a browse that is to
    # learn every node's sources and their allocation state listens longer.
    runs = {ns: subprocess.Popen(["ip", "netns", "exec", ns, CTL, "browse", "--json", "--timeout", "24"],
                                 stdout=subprocess.PIPE, text=True) for ns in ("a", "b", "c", "s")}
    owners = {}
    for ns, p in runs.items():
        out, _ = p.communicate()
        try:
            t = next(t for t in json.loads(out)["terminals"] if t["address"] == "198.18.0.2")
            owners[ns] = next(s["owner"] for s in t["sources"] if s["slot"] == 3)
        except (ValueError, KeyError, StopIteration):
            owners[ns] = None
    check("--allow-alloc: every node's tolvanctl browse shows the owner",
          set(owners.values()) == {"0x00C0FFEE000000B2"}, owners)
    d.find_element(By.CSS_SELECTOR,
                   "section.node[data-address='198.18.0.2'] tr.source[data-slot='3'] .act-release").click()
    released = wait_for(lambda: (row(d, "198.18.0.2", 3) or {}).get("owner") == "free", 10)
    check("--allow-alloc: a click releases it again", released, row(d, "198.18.0.2", 3))


def rename_stale_gone_lost(d):
    d.get(RO + "/")
    wait_for(lambda: "198.18.0.3" in nodes(d), 10)
    action("rename.sh")
    renamed = wait_for(lambda: (row(d, "198.18.0.3", 2) or {}).get("name") == "ON AIR C2", 40, 0.2)
    check("a rename appears", renamed, row(d, "198.18.0.3", 2))
    check("the history tells the rename",
          "source renamed: \u201cSTUDIO C2\u201d to \u201cON AIR C2\u201d" in
          d.find_element(By.ID, "history").text)
    action("stop-c.sh")
    stale = wait_for(lambda: nodes(d)["198.18.0.3"]["stale"], 30, 0.2)
    check("a node that stops is marked stale", stale)
    gone = wait_for(lambda: "198.18.0.3" not in nodes(d), 30, 0.2)
    check("and then gone", gone and "node gone:" in d.find_element(By.ID, "history").text)
    action("stop-serve.sh")
    banner = wait_for(lambda: d.find_element(By.ID, "lost").is_displayed(), 10)
    check("the page marks the moment it lost the server",
          banner and "Lost the server at" in d.find_element(By.ID, "lost").text)


def fifty_terminals(d):
    action("many.sh")

    def complete():
        with urllib.request.urlopen(MANY + "/api/network", timeout=5) as r:
            terminals = json.load(r)["terminals"]
        return sum(t["complete"] and len(t["sources"]) == 64 for t in terminals
                   if t["address"].startswith("198.18.1.")) == 50
    ready = wait_for(complete, 60, 0.5)
    check("the server holds 50 terminals of 64 sources", ready)
    d.get(MANY + "/")
    done = wait_for(lambda: d.execute_script(
        "return document.querySelectorAll('tr.source').length") >= 50 * 64, 10, 0.02)
    first = d.execute_script("return window.tolvan.firstRenderAt")
    render = d.execute_script("return window.tolvan.lastRenderMs")
    print(f"    50 x 64 sources: on the page {first:.0f} ms after its start, one render "
          f"{render:.0f} ms (wanted: under 1 s; load average {os.getloadavg()[0]:.1f})", flush=True)
    check("50 x 64 sources are all on the page", done)
    shot = os.environ.get("TOLVAN_WEB_SCREENSHOT")
    if shot:
        d.save_screenshot(shot)


def main():
    d = start_browser()
    try:
        read_only_page(d)
        spoofed_terminal(d)
        allocating_page(d)
        rename_stale_gone_lost(d)
        fifty_terminals(d)
    finally:
        d.quit()
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
