"""The run's frame: start, flags, the end of every run, settings faults."""

import unittest

from harness import E2ETestCase, base_env, run_piped


class RunFrameTest(E2ETestCase):
    def test_empty_folder_with_stdin_closed_ends_at_the_final_prompt(self):
        work = self.workdir()
        result = run_piped(work, None)
        self.assertEqual(result.returncode, 0)
        self.assertIn("Press Enter to exit...", result.stdout)
        self.assertNotIn("\x1b[", result.stdout, "no escape codes when output is not a terminal")
        self.assertNotIn("KALVORA_PAUSE_SCALE", work.read("dashboard.log"))
        self.assert_log_format(work)

    def test_scaled_retry_pauses_are_announced_once_in_the_log(self):
        work = self.workdir()
        result = run_piped(work, None, env=base_env(KALVORA_PAUSE_SCALE="0.001"))
        self.assertEqual(result.returncode, 0)
        scaled = [line for line in work.log_lines() if "KALVORA_PAUSE_SCALE" in line]
        self.assertEqual(len(scaled), 1, work.read("dashboard.log"))
        self.assertRegex(scaled[0], r" - WARNING - Retry pauses are scaled by 0\.001 "
                                    r"\(KALVORA_PAUSE_SCALE, for tests\): a logged wait of 20s "
                                    r"lasts 0\.02s$")
        self.assertEqual(work.log_lines()[0], scaled[0], "written first, at start")
        self.assert_log_format(work)

    def test_missing_settings_are_named_before_any_request(self):
        work = self.workdir()
        result = run_piped(work, ["", "", ""])
        self.assertEqual(result.returncode, 0)
        self.assertIn("Setting IAM_URL is missing", result.stdout)
        self.assertIn("KALVORA_IAM_URL", result.stdout)
        self.assertIn("Le script s'est arrêté à cause d'une erreur : ", result.stdout)
        self.assertNotIn("login :", result.stdout)
        self.assertTrue(result.stdout.rstrip().endswith("Press Enter to exit..."))
        log = work.read("dashboard.log")
        self.assertIn("CRITICAL - Le script principal s'est terminé prématurément", log)
        self.assert_log_format(work)

    def test_malformed_settings_file_names_file_and_line(self):
        work = self.workdir(settings='IAM_URL = "http://127.0.0.1:1"\nRC_URL = http://x\n')
        result = run_piped(work, [])
        self.assertIn("dashboard.toml, line 2", result.stdout)
        self.assertEqual(result.returncode, 0)

    def test_password_in_the_settings_file_is_refused_and_never_shown(self):
        work = self.workdir(settings='DEFAULT_PASSWORD = "hunter2-secret"\n')
        result = run_piped(work, [])
        self.assertIn("DEFAULT_PASSWORD must not be written in a file", result.stdout)
        self.assertNotIn("hunter2-secret", result.stdout + work.read("dashboard.log"))

    def test_a_log_file_that_cannot_be_opened_is_reported(self):
        work = self.workdir()
        import os
        os.mkdir(work.file("dashboard.log"))  # refused even to root
        result = run_piped(work, None)
        self.assertIn("dashboard.log", result.stdout)
        self.assertTrue(result.stdout.rstrip().endswith("Press Enter to exit..."))
        self.assertEqual(result.returncode, 0)


if __name__ == "__main__":
    unittest.main()
