"""The checks around writing: a second run that finds changes, declining to
write, and the check-only mode in both forms."""

import json
import os
import tempfile
import unittest

from harness import E2ETestCase, Simulator, WorkDir, base_env, generate_study, run_piped

ANSWERS = ["", "", "", ""]  # user, password, threads, final Enter


class QualityChecksTest(E2ETestCase):
    @classmethod
    def setUpClass(cls):
        cls.study_dir = tempfile.mkdtemp(prefix="kalvora-e2e-study-")
        cls.first_path = os.path.join(cls.study_dir, "first.json")
        study = generate_study(cls.first_path, "--seed", "21", "--organizations", "5",
                               "--patients", "80", "--defect-rate", "0", "--excluded-centers", "0")
        # The platform a month later: one patient gone, one status moved back to
        # pre-included, the statistics following the inclusions.
        org_id, items = next((o, i) for o, i in study["inclusions"].items() if len(i) > 2)
        cls.deleted = items.pop(0)
        changed = next(i for i in items if i["status"] == "Incluse"
                       and not study["records"][i["id"]]["record"]["protocol_inclusions"][0][
                           "prematurelyTerminated"])
        changed["status"] = "Pré-incluse"
        cls.changed = changed
        statistic = study["statistics"][org_id]
        statistic["totalInclusions"] -= 1
        removed_record = study["records"][cls.deleted["id"]]["record"]["protocol_inclusions"][0]
        if removed_record["prematurelyTerminated"]:
            statistic["prematurelyTerminated"] -= 1
        elif cls.deleted["status"] == "Incluse":
            statistic["included"] -= 1
        else:
            statistic["preIncluded"] -= 1
        statistic["included"] -= 1
        statistic["preIncluded"] += 1
        cls.second_path = os.path.join(cls.study_dir, "second.json")
        with open(cls.second_path, "w", encoding="utf-8") as f:
            json.dump(study, f, ensure_ascii=False)

    def first_run(self):
        with Simulator(self.first_path) as simulator:
            work = self.workdir(simulator)
            run_piped(work, ANSWERS)
        return work

    def second_run(self, work, answers):
        with Simulator(self.second_path) as simulator:
            work.write("dashboard.toml", WorkDir(simulator).read("dashboard.toml"))
            return run_piped(work, answers)

    def test_a_second_run_reports_what_changed_and_keeps_one_backup(self):
        work = self.first_run()
        first = work.read("kalvora_inclusions.json")
        result = self.second_run(work, ANSWERS)
        out = result.stdout
        self.assertIn("═══ Coherence Check ═══", out)
        self.assertIn("═══ Non Regression Check ═══", out)
        self.assertIn("Deleted Inclusions: 1", out)
        self.assertIn("Included back to pre-included: 1", out)
        self.assertIn("⚠ CRITICAL issues detected in quality checks!", out)
        self.assertIn("Do you want to write the results anyway?", out)
        self.assertIn("✓ Data saved to JSON files", out)
        self.assertEqual(work.read("kalvora_inclusions_old.json"), first)
        self.assertNotEqual(work.read("kalvora_inclusions.json"), first)

    def test_declining_to_write_leaves_files_and_backups_untouched(self):
        work = self.first_run()
        before = {n: work.read(n) for n in ["kalvora_inclusions.json", "kalvora_organizations.json"]}
        result = self.second_run(work, ["", "", "", "n", ""])
        out = result.stdout
        self.assertIn("✗ Output writing cancelled by user. Files were not modified.", out)
        self.assertIn("  You can re-run the script to try again.", out)
        self.assertIn("Elapsed time : ", out)
        for name, text in before.items():
            self.assertEqual(work.read(name), text)
        self.assertFalse(work.exists("kalvora_inclusions_old.json"))

    def test_check_only_compares_files_on_disk_in_both_forms(self):
        work = self.first_run()
        self.second_run(work, ANSWERS)
        plain = run_piped(work, [""], args=["--check-only"]).stdout
        self.assertIn("═══ CHECK ONLY MODE ═══", plain)
        self.assertIn("Loading old inclusions from: kalvora_inclusions_old.json", plain)
        self.assertIn("Deleted Inclusions: 1", plain)
        compare = run_piped(work, [""], args=["--debug", "--check-only", "kalvora_inclusions.json",
                                              "kalvora_inclusions_old.json"]).stdout
        self.assertNotIn("═══ Coherence Check ═══", compare)
        self.assertIn("Deleted Inclusions: 1", compare)
        self.assertIn(self.changed["id"], compare, "debug mode names the changed inclusion")
        self.assertIn("Inclusion.Platform_Status: 'Incluse' → 'Pré-incluse'", compare)
        self.assertTrue(compare.rstrip().endswith("Press Enter to exit..."))
        self.assert_log_format(work)

    def test_compare_form_judges_values_whatever_the_layout_of_the_file(self):
        # The same old records written by another program (other indentation,
        # non-ASCII escaped) must give the very same report.
        work = self.first_run()
        self.second_run(work, ANSWERS)
        with open(os.path.join(work.path, "kalvora_inclusions_old.json"), encoding="utf-8") as f:
            old = json.load(f)
        with open(os.path.join(work.path, "rewritten_old.json"), "w", encoding="ascii") as f:
            json.dump(old, f, indent=2, ensure_ascii=True)

        def report(old_name):
            out = run_piped(work, [""], args=["--debug", "--check-only", "kalvora_inclusions.json",
                                              old_name]).stdout
            return out[out.index("Using key field"):]

        expected = report("kalvora_inclusions_old.json")
        self.assertIn("Deleted Inclusions: 1", expected)
        self.assertEqual(report("rewritten_old.json"), expected)


    def test_compare_form_with_a_mistyped_old_file_is_critical(self):
        work = self.workdir()
        work.write("kalvora_inclusions.json", '[{"Patient_Identification": {"Pseudo": "A-1"}}]')
        work.write("kalvora_organizations.json", "[]")
        out = run_piped(work, [""], args=["--check-only", "kalvora_inclusions.json",
                                          "kalvora_inclusion_old.json"]).stdout
        self.assertIn("Error: Could not load old inclusions from 'kalvora_inclusion_old.json'", out)
        self.assertNotIn("skipping non-regression check", out)
        self.assertIn("✗ CRITICAL issues detected!", out)
        self.assertNotIn("All checks passed", out)
        # The plain form on a first run, before any backup exists, only skips.
        work.write("kalvora_inclusions.json", "[]")
        plain = run_piped(work, [""], args=["--check-only"]).stdout
        self.assertIn("⚠ No old inclusions file found at 'kalvora_inclusions_old.json', "
                      "skipping non-regression check", plain)
        self.assertIn("✓ All checks passed successfully!", plain)
        self.assert_log_format(work)

if __name__ == "__main__":
    unittest.main()
