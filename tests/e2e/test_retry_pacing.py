"""An outage is tried on the backoff schedule only: no storm of requests; a service that
never answers is given up on after 30 s, like any other failure. The whole schedule, with
the time passed in, is the unit test's (RetrySchedule); here the program keeps it."""

import sys

from harness import E2ETestCase, Response, SERVICE_HOST, widget_tree as accessibility
from test_load_failures import FailurePageCheck, failure_page


class RetryPacing(E2ETestCase):
    def setUp(self):
        super().setUp()
        accessibility.start_bus(self.env)

    def test_an_outage_is_tried_on_the_schedule_only(self):
        server = self.env.server
        server.add_page("/inbox", Response("", 503))  # every try reaches the server
        app = self.launch()
        with app:
            app.wait_window()
            first = server.wait_for_request(SERVICE_HOST, "/inbox", timeout=30)
            # The first load, then tries 2 and 5 s apart: at 2 and 7 s, none between.
            third = server.wait_for_request(SERVICE_HOST, "/inbox", since=first.t, count=3,
                                            timeout=30)
            times = [r.t - first.t for r in server.requests(SERVICE_HOST, "/inbox")
                     if first.t <= r.t <= third.t]
            sys.stderr.write(f"measured: try times: {[round(t, 1) for t in times]}\n")
            self.assertEqual(len(times), 3, times)
            for got, due in zip(times[1:], (2, 7)):
                self.assertAlmostEqual(got, due, delta=1.5)
            self.assertIsNotNone(failure_page(accessibility.tree(self.env, app)))
            self.close_and_expect_exit(app)


class SilentService(FailurePageCheck):
    def test_service_that_never_answers_is_given_up_on(self):
        # The engine waits for ever; the window gives up after 30 s.
        self.check_case("timeout", "silent", "Tessaly can't reach its service",
                        f"{SERVICE_HOST} took too long to answer.", "request")
