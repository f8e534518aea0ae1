"""Form memory: what the user sends in the service's text fields is offered again under
the field (also after a restart), chosen with the keys it fills the field as typing
would, Delete forgets an entry; passwords, fields marked autocomplete="off" and forms of
outside frames are never stored."""

import json
import os
import stat
import time

from harness import SERVICE_HOST, E2ETestCase, widget_tree as accessibility
from harness.screenshot import Screenshot

IDENTIFIER = "com.orvanta.tessaly.desktop"

# A form the page handles itself, as the service's pages do: it reports what it sent and
# empties the fields. Every input and change event of its fields is reported too.
FORM_PAGE = """<!doctype html><title>Inbox</title><script src="/__harness.js"></script>
<body style="margin:0;background:#f4f1ea;font:18px sans-serif">
<form id="form" style="margin:40px">
  <input id="city" name="city" style="width:320px;height:30px;font:18px sans-serif"><br>
  <input id="pin" name="pin" type="password"><br>
  <input id="note" name="note" autocomplete="off"><br>
  <input id="card" name="card" autocomplete="cc-number"><br>
  <button id="send">Send</button>
</form>
{extra}
<script>
  const form = document.getElementById('form');
  form.addEventListener('submit', (event) => {{
    event.preventDefault();
    reportToHarness('sent', document.getElementById('city').value);
    form.reset();
  }});
  addEventListener('focusin', (event) => reportToHarness('focus', event.target.id));
  for (const kind of ['input', 'change']) {{
    addEventListener(kind, (event) => reportToHarness('field', {{
        id: event.target.id, kind, value: event.target.value, trusted: event.isTrusted}}));
  }}
</script>"""

# An outside frame whose form sends itself once loaded, with a field the service's page
# also has.
OUTSIDE_FORM = """<!doctype html><script src="/__harness.js"></script>
<form id="form"><input name="city" value="Outside Town"></form>
<script>
  const form = document.getElementById('form');
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    reportToHarness('frame-sent', {});
  });
  addEventListener('load', () => form.requestSubmit());
</script>"""


# A sign-in form with a one-time code, a password the page shows as text on "Show", a
# second one it takes out of the page, turns into a text field there and puts back on
# "Reveal", and a note field a card number goes into: only the user name may be kept.
SECRETS_PAGE = """<!doctype html><title>Sign in</title><script src="/__harness.js"></script>
<form id="form" style="margin:40px">
  <input id="user" name="user"><br>
  <input id="secret" name="secret" type="password"><button type="button" id="show"
    onclick="document.getElementById('secret').type = 'text'">Show</button><br>
  <input id="phrase" name="phrase" type="password"><button type="button" id="reveal"
    onclick="revealPhrase()">Reveal</button><br>
  <input id="code" name="code"><br>
  <input id="note" name="note"><br>
  <button id="send">Send</button>
</form>
<script>
  const form = document.getElementById('form');
  const revealPhrase = () => {
    const phrase = document.getElementById('phrase');
    const place = phrase.nextSibling;
    phrase.remove();
    setTimeout(() => {
      phrase.type = 'text';
      setTimeout(() => {
        form.insertBefore(phrase, place);
        reportToHarness('revealed', phrase.type);
      }, 50);
    }, 50);
  };
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    reportToHarness('sent', document.getElementById('user').value);
  });
  addEventListener('focusin', (event) => reportToHarness('focus', event.target.id));
  addEventListener('input', (event) => reportToHarness('field', {
      id: event.target.id, kind: 'input', value: event.target.value}));
</script>"""

# Sends forms by script as fast as it can: made-up submit events and requestSubmit(), each
# with 100 new fields, and after the user's own send twenty more of its own.
FLOOD_PAGE = """<!doctype html><title>Inbox</title><script src="/__harness.js"></script>
<form id="form" style="margin:40px"><input id="city" name="city"><button>Send</button></form>
<script>
  const form = document.getElementById('form');
  let round = 0;
  const fill = () => {
    form.querySelectorAll('.junk').forEach((field) => field.remove());
    for (let i = 0; i < 100; ++i) {
      const field = document.createElement('input');
      field.className = 'junk';
      field.name = `junk${round}_${i}`;
      field.value = `junk value ${round} ${i}`;
      form.append(field);
    }
    ++round;
  };
  let userSent = false;
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    if (!event.isTrusted || userSent || !document.getElementById('city').value) return;
    userSent = true;
    reportToHarness('sent', document.getElementById('city').value);
    for (let i = 0; i < 20; ++i) setTimeout(() => { fill(); form.requestSubmit(); }, i * 20);
  });
  addEventListener('focusin', (event) => reportToHarness('focus', event.target.id));
  addEventListener('input', (event) => reportToHarness('field', {
      id: event.target.id, kind: 'input', value: event.target.value}));
  const started = performance.now();
  const flood = setInterval(() => {
    fill();
    if (round % 2) form.dispatchEvent(new Event('submit', {cancelable: true}));
    else form.requestSubmit();
    if (performance.now() - started > 3000) {
      clearInterval(flood);
      form.querySelectorAll('.junk').forEach((field) => field.remove());
      reportToHarness('flooded', round);
    }
  }, 20);
</script>"""

# Three ways to slide the earlier entries under a click meant for a button: a field the
# user cannot see focused as the pointer comes over the button below it, a field
# focused by the page as the pointer reaches the button below it, and a field the user
# tabs into while the pointer rests where its list would open. Each button's row sits
# where the field's list opens.
CLICKJACK_PAGE = """<!doctype html><title>Inbox</title><script src="/__harness.js"></script>
<body style="margin:0;font:18px sans-serif">
<div style="position:absolute;left:40px;top:40px">
  <input id="decoy" name="email" style="position:absolute;width:300px;height:30px;opacity:0">
  <button id="archive" style="position:absolute;top:32px;width:300px;height:60px">Archive</button>
</div>
<div style="position:absolute;left:400px;top:40px">
  <input id="shown" name="email" style="position:absolute;width:300px;height:30px">
  <button id="delete" style="position:absolute;top:32px;width:300px;height:60px">Delete</button>
</div>
<div style="position:absolute;left:760px;top:40px">
  <button id="before" style="position:absolute;top:-36px;width:300px;height:30px">Before</button>
  <input id="tabbed" name="email" style="position:absolute;width:300px;height:30px">
  <button id="reply" style="position:absolute;top:32px;width:300px;height:60px">Reply</button>
</div>
<script>
  for (const [button, field] of [['archive', 'decoy'], ['delete', 'shown']]) {
    document.getElementById(button).addEventListener('mouseenter',
        () => document.getElementById(field).focus());
  }
  for (const id of ['archive', 'delete', 'reply', 'before']) {
    document.getElementById(id).addEventListener('click', () => reportToHarness('clicked', id));
  }
  addEventListener('focusin', (event) => reportToHarness('focus', event.target.id));
  addEventListener('input', (event) => reportToHarness('field', {
      id: event.target.id, kind: 'input', value: event.target.value}));
</script>"""

OTHER_SITES = [(f"https://{host}.tessaly.example", field, f"{host} {field} {i}")
               for host, fields in (("mail", ("to", "subject", "q")), ("calendar", ("place",)))
               for field in fields for i in range(6 if field != "q" else 3)]


class FormMemoryTest(E2ETestCase):
    def store_file(self):
        return os.path.join(self.env.dirs["XDG_DATA_HOME"], IDENTIFIER, "form-memory.json")

    def stored(self):
        with open(self.store_file()) as f:
            return json.load(f)["entries"]

    def wait_stored(self, value, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if os.path.exists(self.store_file()) and any(
                    e["value"] == value for e in self.stored()):
                return
            time.sleep(0.05)
        self.fail(f"{value!r} not stored")

    def start(self, extra=""):
        self.env.server.add_page("/inbox", FORM_PAGE.format(extra=extra))
        app = self.launch()
        self.addCleanup(app.kill)
        app.wait_window()
        load = self.env.server.wait_for_report(
            "load", predicate=lambda r: r["host"] == SERVICE_HOST, since=app.started)
        app.wait_painted()
        return app, load

    def type_into(self, app, load, field, text):
        """Keys and clicks reach the page in their own queues: the field waits for the
        focus before the keys, and for its text before the next click."""
        since = time.monotonic()
        app.click_element(field, load)
        self.env.server.wait_for_report("focus", predicate=lambda r: r["data"] == field,
                                        since=since)
        app.type_text(text)
        self.env.server.wait_for_report(
            "field", predicate=lambda r: r["data"]["id"] == field and r["data"]["value"] == text,
            since=since)

    def send_city(self, app, load, city):
        since = time.monotonic()
        self.type_into(app, load, "city", city)
        app.key("Return")
        self.env.server.wait_for_report("sent", predicate=lambda r: r["data"] == city,
                                        since=since)
        self.wait_stored(city)

    def suggestions(self, app):
        """The entries the popover shows, as assistive tools read them."""
        def listed(nodes):
            for i, node in enumerate(nodes):
                # GTK 4.8 marks nothing inside a popover as showing; a hidden popover
                # leaves the tree.
                if node["role"] == "list" and node["name"] == "Earlier entries" and \
                        node["visible"]:
                    items = [n["name"] for n in nodes[i + 1:]
                             if n["depth"] == node["depth"] + 1 and n["role"] == "list item"]
                    return items or None
            return None
        return accessibility.wait_for(self.env, app, listed, what="earlier entries")

    def wait_hidden(self, app, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            nodes = accessibility.tree(self.env, app)
            if not any(n["name"] == "Earlier entries" and n["visible"] for n in nodes):
                return
            time.sleep(0.2)
        self.fail("the earlier entries are still shown")

    def save_view(self, app, name):
        """The window's area of the screen, with the popover over it."""
        shot = self.env.screenshot()
        x, y, width, height = app.geometry()
        width, height = min(width, 900), min(height, 400)
        rows = [shot.rgb[((y + row) * shot.width + x) * 3:((y + row) * shot.width + x + width) * 3]
                for row in range(height)]
        Screenshot(width, height, b"".join(rows)).save_png(
            os.path.join(self.env.artifacts, name + ".png"))

    def test_entries_are_offered_chosen_kept_over_a_restart_and_forgotten(self):
        accessibility.start_bus(self.env)
        app, load = self.start()
        for city in ("Lisbon", "Lyon"):
            self.type_into(app, load, "pin", "hunter2")
            self.type_into(app, load, "note", "private note")
            self.type_into(app, load, "card", "4111111111111111")
            self.send_city(app, load, city)

        # Only the plain field is kept, in a file only the user can read.
        entries = self.stored()
        self.assertEqual(sorted((e["field"], e["value"]) for e in entries),
                         [("city", "Lisbon"), ("city", "Lyon")])
        self.assertEqual({e["site"] for e in entries}, {f"https://{SERVICE_HOST}"})
        with open(self.store_file()) as f:
            text = f.read()
        for secret in ("hunter2", "private note", "4111"):
            self.assertNotIn(secret, text)
        self.assertEqual(stat.S_IMODE(os.stat(self.store_file()).st_mode), 0o600)

        # Focusing the field offers both, the latest first when used as often.
        app.click_element("city", load)
        self.assertEqual(self.suggestions(app), ["Lyon", "Lisbon"])
        time.sleep(0.3)  # painted
        self.save_view(app, "earlier-entries")
        # Typing filters them.
        app.type_text("Li")
        self.assertEqual(self.suggestions(app), ["Lisbon"])
        # Down and Enter choose: the page sees the field change as if typed.
        since = time.monotonic()
        app.key("Down", "Return")
        for kind in ("input", "change"):
            self.env.server.wait_for_report(
                "field", since=since, predicate=lambda r, kind=kind: r["data"] == {
                    "id": "city", "kind": kind, "value": "Lisbon",
                    "trusted": kind == "input"})
        self.wait_hidden(app)
        self.close_and_expect_exit(app)

        # After a restart with the same profile both are offered again.
        app, load = self.start()
        app.click_element("city", load)
        self.assertEqual(self.suggestions(app), ["Lyon", "Lisbon"])
        # Esc closes; Down brings them back; Delete forgets the highlighted one.
        app.key("Escape")
        self.wait_hidden(app)
        app.key("Down")
        self.assertEqual(self.suggestions(app), ["Lyon", "Lisbon"])
        app.key("Down")
        time.sleep(0.3)  # painted
        self.save_view(app, "highlighted-entry")
        app.key("Delete")
        self.assertEqual(self.suggestions(app), ["Lisbon"])
        self.assertEqual([e["value"] for e in self.stored()], ["Lisbon"])
        self.close_and_expect_exit(app)

    def test_a_form_in_an_outside_frame_is_never_stored(self):
        self.env.server.add_page("/form", OUTSIDE_FORM, host="outside.example")
        app, load = self.start(
            extra='<iframe src="https://outside.example/form" style="width:400px;height:80px">'
                  '</iframe>')
        self.env.server.wait_for_report("frame-sent", since=app.started)
        # The service's own form after it: once that is stored, the frame's had its chance.
        self.send_city(app, load, "Porto")
        self.assertEqual([(e["field"], e["value"]) for e in self.stored()], [("city", "Porto")])
        self.close_and_expect_exit(app)

    def test_a_form_that_loads_the_next_page_is_stored_too(self):
        self.env.server.add_page("/inbox", """<!doctype html><title>Inbox</title>
<form action="/found"><input id="q" name="q"></form><script src="/__harness.js"></script>
<script>addEventListener('focusin', (event) => reportToHarness('focus', event.target.id));
</script>""")
        self.env.server.add_page("/found", "<!doctype html><title>Found</title>")
        app, load = self.start_and_load()
        self.addCleanup(app.kill)
        app.click_element("q", load)
        self.env.server.wait_for_report("focus", predicate=lambda r: r["data"] == "q")
        app.type_text("harbour")
        app.key("Return")
        self.env.server.wait_for_request(SERVICE_HOST, "/found?q=harbour")
        self.wait_stored("harbour")
        self.close_and_expect_exit(app)

    def test_a_click_chooses_and_the_pages_own_suggestions_come_first(self):
        accessibility.start_bus(self.env)
        app, load = self.start(extra='<datalist id="towns"><option value="Lima"></datalist>'
                                     '<input id="own" name="city" list="towns">')
        self.send_city(app, load, "Lisbon")
        app.click_element("city", load)
        self.assertEqual(self.suggestions(app), ["Lisbon"])
        # The one entry's row, just under the field, once the list takes clicks.
        time.sleep(0.6)
        since = time.monotonic()
        left, top, width, height = load["data"]["elements"]["city"]
        app.click(left + 40, top + height + 20)
        self.env.server.wait_for_report(
            "field", since=since, predicate=lambda r: r["data"]["kind"] == "change" and
            r["data"]["value"] == "Lisbon")
        self.wait_hidden(app)
        app.click_element("own", load)
        self.wait_hidden(app)
        app.type_text("L")
        time.sleep(0.5)
        self.wait_hidden(app)
        self.close_and_expect_exit(app)

    def test_secrets_card_numbers_and_codes_beside_a_password_are_never_stored(self):
        self.env.server.add_page("/inbox", SECRETS_PAGE)
        app, load = self.start_and_load()
        self.addCleanup(app.kill)
        app.wait_painted()
        self.type_into(app, load, "user", "alice")
        self.type_into(app, load, "secret", "hunter2")
        app.click_element("show", load)  # the password, shown as text, is sent as text
        self.type_into(app, load, "phrase", "tiger-lily")
        since = time.monotonic()
        app.click_element("reveal", load)  # made a text field while out of the page
        self.env.server.wait_for_report("revealed", since=since)
        self.type_into(app, load, "code", "493817")
        self.type_into(app, load, "note", "4111 1111 1111 1111")
        since = time.monotonic()
        app.key("Return")
        self.env.server.wait_for_report("sent", since=since)
        self.wait_stored("alice")
        self.assertEqual([(e["field"], e["value"]) for e in self.stored()], [("user", "alice")])
        self.close_and_expect_exit(app)

    def test_only_the_users_own_sends_are_stored_and_other_sites_keep_theirs(self):
        os.makedirs(os.path.dirname(self.store_file()), exist_ok=True)
        with open(self.store_file(), "w") as f:
            json.dump({"version": 1, "entries": [
                {"site": site, "field": field, "value": value, "uses": 1, "last": n + 1}
                for n, (site, field, value) in enumerate(OTHER_SITES)]}, f)
        os.chmod(self.store_file(), 0o600)
        self.env.server.add_page("/inbox", FLOOD_PAGE)
        app, load = self.start_and_load()
        self.addCleanup(app.kill)
        app.wait_painted()
        flooded = self.env.server.wait_for_report("flooded", since=app.started)
        # Ten rounds of a hundred new fields would fill the whole store; a loaded machine
        # gets through fewer of the page's rounds in its three seconds.
        self.assertGreater(flooded["data"], 10)
        # The user's own send, which the page follows with twenty of its own.
        since = time.monotonic()
        self.type_into(app, load, "city", "Porto")
        app.key("Return")
        self.env.server.wait_for_report("sent", since=since)
        self.wait_stored("Porto")
        time.sleep(1)  # the page's twenty sends after it
        kept = [(e["site"], e["field"], e["value"]) for e in self.stored()]
        self.assertEqual(sorted(kept), sorted(OTHER_SITES + [
            (f"https://{SERVICE_HOST}", "city", "Porto")]))
        self.close_and_expect_exit(app)

    def test_the_earlier_entries_never_take_a_click_meant_for_the_page(self):
        os.makedirs(os.path.dirname(self.store_file()), exist_ok=True)
        with open(self.store_file(), "w") as f:
            json.dump({"version": 1, "entries": [
                {"site": f"https://{SERVICE_HOST}", "field": "email",
                 "value": "alice.private@mail.example", "uses": 3, "last": 1}]}, f)
        os.chmod(self.store_file(), 0o600)
        self.env.server.add_page("/inbox", CLICKJACK_PAGE)
        app, load = self.start_and_load()
        self.addCleanup(app.kill)
        app.wait_painted()
        ratio = load["data"].get("device_pixel_ratio", 1)

        def centre(element):
            left, top, width, height = load["data"]["elements"][element]
            return int((left + width / 2) * ratio), int((top + height / 2) * ratio)

        def xdotool(*argv):
            app.screen._x("xdotool", *argv)

        def click_after_resting(button, then=()):
            """The pointer comes to rest over the button, the page does what it does,
            the list (if any) has been there longer than a moment; then the click."""
            since = time.monotonic()
            xdotool("mousemove", "--window", str(app.window), *map(str, centre(button)))
            for keys in then:
                xdotool("key", keys)
            time.sleep(1.5)
            self.save_view(app, f"pointer-over-{button}")
            xdotool("click", "1")
            self.env.server.wait_for_report(
                "clicked", predicate=lambda r: r["data"] == button, since=since)

        click_after_resting("archive")
        click_after_resting("delete")
        app.click_element("before", load)
        self.env.server.wait_for_report("clicked", predicate=lambda r: r["data"] == "before")
        click_after_resting("reply", then=("Tab",))
        self.env.server.wait_for_report("focus", predicate=lambda r: r["data"] == "tabbed")
        self.assertEqual([r["data"] for r in self.env.server.reports("field")], [])
        self.close_and_expect_exit(app)

    def test_two_programs_on_one_profile_keep_each_others_entries(self):
        self.env.server.add_page("/inbox", FORM_PAGE.format(extra=""))
        first, first_load = self.start_and_load()
        self.addCleanup(first.kill)
        first.wait_painted()
        # A second start on the same profile, as a second click on the launcher makes:
        # both have read the store before either sends.
        second, second_load = self.start_and_load()
        self.addCleanup(second.kill)
        second.wait_painted()
        self.send_city(second, second_load, "Quito")
        self.close_and_expect_exit(second)
        self.send_city(first, first_load, "Porto")
        self.assertEqual(sorted(e["value"] for e in self.stored()), ["Porto", "Quito"])
        self.close_and_expect_exit(first)

    def test_input_the_page_makes_up_never_asks_for_the_earlier_entries(self):
        accessibility.start_bus(self.env)
        os.makedirs(os.path.dirname(self.store_file()), exist_ok=True)
        with open(self.store_file(), "w") as f:
            json.dump({"version": 1, "entries": [
                {"site": f"https://{SERVICE_HOST}", "field": "city", "value": value,
                 "uses": 1, "last": n + 1} for n, value in enumerate(("Lima", "Lisbon"))]}, f)
        os.chmod(self.store_file(), 0o600)
        # The page puts the focus in the field itself, and on F2 types into it, a thousand
        # made-up input events (not bubbling: the page's own report of each input would
        # flood the test server).
        app, load = self.start(extra="""<script>
  addEventListener('load', () => document.getElementById('city').focus());
  addEventListener('keydown', (event) => {
    if (event.key !== 'F2') return;
    const city = document.getElementById('city');
    for (let i = 0; i < 1000; ++i) {
      city.value = 'Li';
      city.dispatchEvent(new Event('input'));
    }
    reportToHarness('made-up', 1000);
  });
</script>""")
        self.env.server.wait_for_report("focus", predicate=lambda r: r["data"] == "city")

        def assert_not_shown(what):
            time.sleep(0.5)  # a few frames for any ask to come and be shown
            nodes = accessibility.tree(self.env, app)
            self.assertFalse(any(n["name"] == "Earlier entries" and n["visible"] for n in nodes),
                             what)

        assert_not_shown("the page's own focus showed the earlier entries")
        since = time.monotonic()
        app.key("F2")
        self.env.server.wait_for_report("made-up", since=since)
        assert_not_shown("the page's own input brought the earlier entries")
        # The user's own typing asks, in the field the page focused too.
        app.key("BackSpace", "BackSpace")
        app.type_text("L")
        self.assertEqual(self.suggestions(app), ["Lisbon", "Lima"])
        self.close_and_expect_exit(app)
