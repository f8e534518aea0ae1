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
        # The one entry's row, just under the field.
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
