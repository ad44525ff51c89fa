#!/usr/bin/env python3
"""Reads the running program's accessibility tree as a screen reader does, over the real
AT-SPI bus, and fails on any control that can take the keyboard focus but has no name.

Run inside a private D-Bus session (tests/a11y/a11y_tree.sh does that): it starts its own
Xvfb, starts the program signed in, walks every page of the side menu through the menu
entries' own Press actions, and checks the names, the office button, the pairing code's
description and that a message (toast) is announced as an alert.
"""
import argparse
import os
import subprocess
import sys
import time

import pyatspi

WAIT = 60.0  # seconds; a loaded machine may be slow, the condition ends the wait


def wait_for(condition, what, timeout=WAIT):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            value = condition()
        except Exception:  # the tree changes under us while pages are rebuilt
            value = None
        if value:
            return value
        time.sleep(0.2)
    raise SystemExit("timed out waiting for " + what)


def start_xvfb():
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    number = b""
    while True:
        c = os.read(read_fd, 1)
        if not c or c == b"\n":
            break
        number += c
    os.close(read_fd)
    if not number:
        raise SystemExit("Xvfb did not start")
    return xvfb, ":" + number.decode()


def walk(node, path=()):
    """Every accessible below node, with the path of names that leads to it."""
    if node is None:
        return
    yield node, path
    try:
        count = node.childCount
    except Exception:
        return
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        if child is not None:
            yield from walk(child, path + ("%s[%s]" % (node.getRoleName(), node.name),))


def states(node):
    try:
        return node.getState()
    except Exception:
        return None


def shown_focusable(app):
    out = []
    for node, path in walk(app):
        s = states(node)
        if s and s.contains(pyatspi.STATE_FOCUSABLE) and s.contains(pyatspi.STATE_SHOWING):
            out.append((node, path))
    return out


def unnamed(app):
    bad = []
    for node, path in shown_focusable(app):
        if not (node.name or "").strip():
            bad.append("%s under %s" % (node.getRoleName(), " / ".join(path[-3:])))
    return bad


def find(app, role, name=None, showing=True):
    for node, _ in walk(app):
        try:
            if node.getRole() != role:
                continue
            if name is not None and node.name != name:
                continue
            s = states(node)
            if showing and not (s and s.contains(pyatspi.STATE_SHOWING)):
                continue
            return node
        except Exception:
            continue
    return None


def press(node):
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in ("Press", "press"):
            action.doAction(i)
            return
    raise SystemExit("%s has no Press action" % node.name)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--artifacts", default="")
    args = parser.parse_args()

    xvfb, display = start_xvfb()
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
               QT_ACCESSIBILITY="1")
    env.pop("WAYLAND_DISPLAY", None)
    program = subprocess.Popen([args.program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
    failures = []
    try:
        def the_app():
            desktop = pyatspi.Registry.getDesktop(0)
            for i in range(desktop.childCount):
                app = desktop.getChildAtIndex(i)
                if app is not None and app.get_process_id() == program.pid:
                    return app
            return None

        app = wait_for(the_app, "the program on the accessibility bus")
        menu_entry = lambda name: find(app, pyatspi.ROLE_PUSH_BUTTON, name)

        # Signed in, the program opens on the attendance page.
        office = wait_for(lambda: find(app, pyatspi.ROLE_PUSH_BUTTON, "Office in")
                          or find(app, pyatspi.ROLE_PUSH_BUTTON, "Office Out"), "the office button")
        if "office" not in (office.description or "").lower():
            failures.append("the office button does not say what it marks: %r" % office.description)

        pages = [
            ("Attendance", None),
            ("Leaves", None),
            ("Short Leave", "Early office Out"),
            ("Advance Leaves", "For Single Leave"),
            ("Late", "reach"),
            ("All Leaves", None),
            ("Settings", "Enter Your Unique Id"),
        ]
        for entry, sign in pages:
            node = wait_for(lambda: menu_entry(entry), "the menu entry " + entry)
            press(node)
            if sign == "Enter Your Unique Id":
                wait_for(lambda: find(app, pyatspi.ROLE_PASSWORD_TEXT, sign) or find(app, pyatspi.ROLE_TEXT, sign),
                         "the unique-ID field, named")
            elif sign == "reach":
                wait_for(lambda: find(app, pyatspi.ROLE_PUSH_BUTTON, "Select Time"), "the late page's time box")
            elif sign:
                wait_for(lambda: find(app, pyatspi.ROLE_PAGE_TAB, sign), "the mode tab " + sign)
            time.sleep(0.5)
            for problem in unnamed(app):
                failures.append("%s: unnamed focusable %s" % (entry, problem))
            if not shown_focusable(app):
                failures.append("%s: no focusable control at all" % entry)

        # Signed in, the settings page shows the pairing code, described for who cannot see it.
        code = wait_for(lambda: find(app, pyatspi.ROLE_IMAGE, "Phone pairing QR code"), "the pairing code, named")
        if not (code.description or "").strip():
            failures.append("the pairing code has no description")

        # A message says itself: Login with an empty field shows one, as an alert.
        press(wait_for(lambda: find(app, pyatspi.ROLE_PUSH_BUTTON, "Login"), "the Login button"))
        alert = wait_for(lambda: find(app, pyatspi.ROLE_ALERT, showing=False), "the message as an alert")
        if alert.name != "Please Enter Your Unique id":
            failures.append("the alert reads %r" % alert.name)
    finally:
        program.terminate()
        try:
            program.wait(timeout=20)
        except subprocess.TimeoutExpired:
            program.kill()
            program.wait()
        xvfb.terminate()
        xvfb.wait()

    if failures:
        print("\n".join(failures))
        return 1
    print("every focusable control has a name; office button, pairing code and messages are told")
    return 0


if __name__ == "__main__":
    sys.exit(main())
