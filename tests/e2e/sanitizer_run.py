"""One busy black-box run, for a program built with a sanitizer
(scripts/test-tsan): twelve workers sharing a large centre's inclusions,
with transient faults and access tokens that expire during the run, so that
retries, client resets and token refreshes happen on many threads at once.
The sanitizer's own reports are checked by the caller; this test checks that
the run ended as a clean run does."""

import os
import shutil
import tempfile
import unittest

from harness import E2ETestCase, Simulator, base_env, generate_study, run_piped


class SanitizerRun(E2ETestCase):
    def test_a_shared_collection_with_faults_and_token_expiry(self):
        study_dir = tempfile.mkdtemp(prefix="kalvora-e2e-sanitizer-")
        self.addCleanup(shutil.rmtree, study_dir, True)
        study = os.path.join(study_dir, "study.json")
        generate_study(study, "--seed", "11", "--organizations", "6", "--patients", "60",
                       "--big-organization", "200", "--excluded-centers", "1")
        with Simulator(study, "--latency-ms", "20", "--token-ttl", "1", "--fail-rate", "0.03",
                       "--fault-seed", "3") as simulator:
            work = self.workdir(simulator)
            result = run_piped(work, ["", "", "12", "", "", ""],
                               env=base_env(KALVORA_PAUSE_SCALE="0.001"), timeout=600)
            simulator.stop()  # its request log is complete once it has stopped
            statuses = [r["status"] for r in simulator.requests()]
        self.assertIn("✓ Data saved to JSON files", result.stdout, result.stdout[-3000:])
        self.assertIn(401, statuses, "a token expired during the run")
        self.assertNotIn("CRITICAL", work.read("dashboard.log"))


if __name__ == "__main__":
    unittest.main()
