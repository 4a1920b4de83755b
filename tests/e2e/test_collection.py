"""Whole runs against generated studies: the two files, their order, paging,
exclusion, faults and the user's Ignore."""

import json
import os
import subprocess
import tempfile
import unittest

from harness import SIMULATOR, E2ETestCase, Simulator, WorkDir, base_env, generate_study, run_piped

EXCLUDED = {"e18e7487-60d5-4110-b465-b4156fe0e7f3", "5582bd75-12fd-4d8e-bfd6-d63c43667a99",
            "e053512f-d989-4564-8a73-b3d2d1b38fec"}
ANSWERS = ["", "", "", ""]  # user, password, threads, final Enter


def expected_organizations(study):
    """The organizations file a run must write, from the fixture alone."""
    organizations = []
    for organization in study["organizations"]:
        if organization.get("id") in EXCLUDED:
            continue
        record = dict(organization)
        statistic = study["statistics"].get(organization["id"], {})
        record["patients_count"] = statistic.get("totalInclusions", 0)
        record["preincluded_count"] = statistic.get("preIncluded", 0)
        record["included_count"] = statistic.get("included", 0)
        record["prematurely_terminated_count"] = statistic.get("prematurelyTerminated", 0)
        organizations.append(record)
    organizations.sort(key=lambda o: o.get("name", ""))
    organizations.sort(key=lambda o: -o["patients_count"])
    return organizations


def date_key(text):
    try:
        day, month, year = text.split("/")
        if len(year) == 4 and 1 <= len(day) <= 2 and 1 <= len(month) <= 2:
            return (int(year), int(month), int(day))
    except (AttributeError, ValueError):
        pass
    return (10**9,)


class CollectionTest(E2ETestCase):
    @classmethod
    def setUpClass(cls):
        cls.study_dir = tempfile.mkdtemp(prefix="kalvora-e2e-study-")
        cls.study_path = os.path.join(cls.study_dir, "study.json")
        cls.study = generate_study(cls.study_path, "--seed", "11", "--organizations", "12",
                                   "--patients", "300", "--excluded-centers", "3")
        with Simulator(cls.study_path) as simulator:
            cls.clean = WorkDir(simulator)
            cls.clean_result = run_piped(cls.clean, ANSWERS)

    @classmethod
    def tearDownClass(cls):
        cls.clean.cleanup()

    def test_the_organizations_file_is_the_fixture_filtered_counted_and_sorted(self):
        expected = json.dumps(expected_organizations(self.study), indent=4, ensure_ascii=False)
        self.assertEqual(self.clean.read("kalvora_organizations.json"), expected)

    def test_every_patient_becomes_one_record_in_the_sort_order(self):
        records = json.loads(self.clean.read("kalvora_inclusions.json"))
        patients = [i for org, items in self.study["inclusions"].items() if org not in EXCLUDED
                    for i in items]
        self.assertEqual(len(records), len(patients))
        self.assertEqual(sorted(r["Patient_Identification"]["Patient_Id"] for r in records),
                         sorted(p["id"] for p in patients))
        keys = [(r["Patient_Identification"]["Organisation_Name"],
                 date_key(r["Inclusion"]["Inclusion_Date"]), r["Patient_Identification"]["Pseudo"])
                for r in records]
        self.assertEqual(keys, sorted(keys))
        by_id = {p["id"]: p for p in patients}
        for record in records:
            patient = by_id[record["Patient_Identification"]["Patient_Id"]]
            self.assertEqual(record["Patient_Identification"]["Pseudo"], patient.get("pseudo", "undefined"))
            self.assertEqual(record["Inclusion"]["Platform_Status"], patient["status"])
        self.assertNotIn("$$$$", self.clean.read("kalvora_inclusions.json"))

    def test_the_console_tells_the_run(self):
        out = self.clean_result.stdout
        total = sum(o["patients_count"] for o in expected_organizations(self.study))
        for line in ["Login Success", "Loaded 60 fields from inclusions mapping configuration.",
                     "Organizations loaded.", "Mapping organizations to centers...",
                     f"{total} Inclusions in 12 Organizations...", "Sorting results...",
                     "Writing files...", "✓ Data saved to JSON files", "Elapsed time : "]:
            self.assertIn(line, out)
        self.assertIn("Fetching Organizations Counters", out)
        self.assertIn("Overall Progress", out)
        self.assertTrue(out.rstrip().endswith("Press Enter to exit..."))
        self.assert_log_format(self.clean)

    def test_faults_and_token_expiry_give_the_same_files(self):
        with Simulator(self.study_path, "--fail-rate", "0.05", "--cut-rate", "0.01",
                       "--fault-seed", "5", "--token-ttl", "1", "--latency-ms", "30") as simulator:
            work = self.workdir(simulator)
            result = run_piped(work, ANSWERS, env=base_env(KALVORA_PAUSE_SCALE="0.001"))
            self.assertIn("✓ Data saved to JSON files", result.stdout)
            statuses = [r["status"] for r in simulator.requests()]
            self.assertIn(401, statuses, "the token expired during the run")
            self.assertIn(503, statuses, "faults were injected")
        for name in ["kalvora_inclusions.json", "kalvora_organizations.json"]:
            self.assertEqual(work.read(name), self.clean.read(name), name)
        log = work.read("dashboard.log")
        self.assertIn("Error in ", log)
        self.assertNotRegex(log, r"[0-9a-f]{64}", "no token in the log")

    def test_ignoring_a_failing_lab_request_keeps_the_run_going(self):
        patient = next(i for org, items in self.study["inclusions"].items() if org not in EXCLUDED
                       for i in items if "pseudo" in i
                       and self.study["records"][i["id"]]["record"]["clinicResearchData"])
        tube = self.study["records"][patient["id"]]["record"]["clinicResearchData"][0][
            "requestMetaData"]["tubeId"]
        with Simulator(self.study_path, "--always-fail", "by-tube-id/" + tube) as simulator:
            work = self.workdir(simulator)
            result = run_piped(work, ["", "", "1", "2", ""],
                               env=base_env(KALVORA_PAUSE_SCALE="0.001"))
        out = result.stdout
        self.assertIn("Persistent error in get_request_by_tube_id after 3 batches (30 attempts).", out)
        self.assertIn("What would you like to do for get_request_by_tube_id?", out)
        self.assertIn("✓ Data saved to JSON files", out)
        log = work.read("dashboard.log")
        self.assertIn(f"[IGNORE] User opted to skip get_request_by_tube_id for Patient "
                      f"{patient['id']} ({patient['pseudo']}). Error: ", log)
        self.assertIn("Batch 1/3 failed for get_request_by_tube_id. Waiting 20s before automatic "
                      "retry batch.", log)
        records = json.loads(work.read("kalvora_inclusions.json"))
        mine = next(r for r in records if r["Patient_Identification"]["Patient_Id"] == patient["id"])
        self.assertEqual(mine["Biology"]["Lab_Status"], "undefined")

    def test_a_large_organization_is_fetched_page_after_page(self):
        path = os.path.join(self.study_dir, "big.json")
        generate_study(path, "--seed", "4", "--organizations", "2", "--patients", "20",
                       "--big-organization", "2500", "--excluded-centers", "0")
        with Simulator(path) as simulator:
            work = self.workdir(simulator)
            result = run_piped(work, ANSWERS)
            pages = [r["path"] for r in simulator.requests() if "inclusions/search" in r["path"]]
        self.assertIn("2520 Inclusions in 3 Organizations...", result.stdout)
        records = json.loads(work.read("kalvora_inclusions.json"))
        self.assertEqual(len(records), 2520)
        # Pages 1 to 3 of the large centre, one page for each small one.
        self.assertEqual(len(pages), 5, pages)

    def big_study(self):
        path = os.path.join(self.study_dir, "big.json")
        if not os.path.exists(path):
            generate_study(path, "--seed", "4", "--organizations", "2", "--patients", "20",
                           "--big-organization", "2500", "--excluded-centers", "0")
        return path

    def assert_no_patient_twice(self, records):
        ids = [r["Patient_Identification"]["Patient_Id"] for r in records]
        self.assertEqual(len(ids), len(set(ids)), "no patient twice")

    def test_a_platform_that_ignores_the_page_does_not_keep_the_run_paging(self):
        with Simulator(self.big_study(), "--ignore-page") as simulator:
            work = self.workdir(simulator)
            result = run_piped(work, ANSWERS + ["", ""], timeout=300)
            pages = [r for r in simulator.requests() if "inclusions/search" in r["path"]]
        self.assertIn("✓ Data saved to JSON files", result.stdout)
        # Page 1 and its repetition for the large centre, one page for each small one.
        self.assertEqual(len(pages), 4, pages)
        records = json.loads(work.read("kalvora_inclusions.json"))
        self.assertEqual(len(records), 1020)
        self.assert_no_patient_twice(records)
        log = work.read("dashboard.log")
        self.assertIn("Assistance Publique – Hôpitaux de Paris", log)
        self.assertIn("page 2 brought no inclusion not already fetched (the platform may ignore "
                      "the page number); paging stopped with 1000 inclusion(s)", log)
        self.assert_log_format(work)

    def test_ignoring_a_later_inclusion_page_keeps_the_pages_before(self):
        with Simulator(self.big_study(), "--always-fail", "&page=2") as simulator:
            work = self.workdir(simulator)
            # user, password, threads, Ignore, write anyway, final Enter
            result = run_piped(work, ["", "", "1", "2", "", ""],
                               env=base_env(KALVORA_PAUSE_SCALE="0.001"))
        out = result.stdout
        self.assertIn("What would you like to do for get_organization_inclusions?", out)
        self.assertIn("✓ Data saved to JSON files", out)
        records = json.loads(work.read("kalvora_inclusions.json"))
        self.assertEqual(len(records), 1020)
        self.assert_no_patient_twice(records)
        log = work.read("dashboard.log")
        self.assertIn("page 2 was skipped by the user; keeping the 1000 inclusion(s) of the pages "
                      "before", log)
        self.assertNotIn("CRITICAL", log)

    def test_the_centre_mapping_workbook_names_the_centres(self):
        with Simulator(self.study_path) as simulator:
            work = self.workdir(simulator)
            subprocess.run([SIMULATOR, "--fixture", self.study_path, "--center-mapping",
                            work.file("kv_org_center_mapping.xlsx")], check=True)
            result = run_piped(work, ANSWERS)
        out = result.stdout
        self.assertIn("⚠ 1 organization(s) not mapped:", out)
        self.assertNotIn("Mapping file not found", out)
        organizations = json.loads(work.read("kalvora_organizations.json"))
        centres = {o["name"]: o["Center_Name"] for o in organizations}
        by_name = {o["name"]: o for o in self.study["organizations"]}
        unmapped = [name for name, centre in centres.items() if centre == name]
        self.assertEqual(len(unmapped), 1, centres)
        self.assertIn("  - " + unmapped[0], out)
        for name, centre in centres.items():
            if name not in unmapped:
                self.assertEqual(centre, f"{by_name[name]['city']} ({by_name[name]['code']})")
        records = json.loads(work.read("kalvora_inclusions.json"))
        for record in records:
            identification = record["Patient_Identification"]
            self.assertEqual(identification["Center_Name"],
                             centres[identification["Organisation_Name"]])


if __name__ == "__main__":
    unittest.main()
