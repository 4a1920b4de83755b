#pragma once
// Named values of the whole program. A value used in two places lives here once.

#include <array>
#include <chrono>
#include <string_view>

namespace kalvora::foundations {

// Files and folders.
inline constexpr std::string_view INCLUSIONS_FILE_NAME = "kalvora_inclusions.json";
inline constexpr std::string_view ORGANIZATIONS_FILE_NAME = "kalvora_organizations.json";
inline constexpr std::string_view OLD_FILE_SUFFIX = "_old";
inline constexpr std::string_view CONFIG_FOLDER_NAME = "config";
inline constexpr std::string_view DASHBOARD_CONFIG_FILE_NAME = "Kalvora_Dashboard_Config.xlsx";
inline constexpr std::string_view ORG_CENTER_MAPPING_FILE_NAME = "kv_org_center_mapping.xlsx";
inline constexpr std::string_view LOG_FILE_NAME = "dashboard.log";
inline constexpr std::string_view SETTINGS_FILE_NAME = "dashboard.toml";

// Sheet names.
inline constexpr std::string_view INCLUSIONS_MAPPING_TABLE_NAME = "Inclusions_Mapping";
inline constexpr std::string_view ORGANIZATIONS_MAPPING_TABLE_NAME = "Organizations_Mapping";
inline constexpr std::string_view EXCEL_WORKBOOKS_TABLE_NAME = "Excel_Workbooks";
inline constexpr std::string_view EXCEL_SHEETS_TABLE_NAME = "Excel_Sheets";
inline constexpr std::string_view REGRESSION_CHECK_TABLE_NAME = "Regression_Check";
inline constexpr std::string_view ORG_CENTER_MAPPING_TABLE_NAME = "Org_Center_Mapping";

// Endpoint paths, appended to the base address of their service.
inline constexpr std::string_view API_AUTH_LOGIN_ENDPOINT = "/api/auth/brantel-pro/login";
inline constexpr std::string_view API_AUTH_CONFIG_TOKEN_ENDPOINT = "/api/auth/config-token";
inline constexpr std::string_view API_AUTH_REFRESH_TOKEN_ENDPOINT = "/api/auth/refreshToken";
inline constexpr std::string_view API_RC_GET_ALL_ORGANIZATIONS_ENDPOINT =
    "/api/inclusions/getAllOrganizations";
inline constexpr std::string_view API_RC_INCLUSION_STATISTICS_ENDPOINT =
    "/api/inclusions/inclusion-statistics";
inline constexpr std::string_view API_RC_SEARCH_INCLUSIONS_ENDPOINT = "/api/inclusions/search";
inline constexpr std::string_view API_RC_GET_RECORD_BY_PATIENT_ENDPOINT = "/api/records/byPatient";
inline constexpr std::string_view API_RC_GET_SURVEYS_ENDPOINT = "/api/surveys/filter/with-answers";
inline constexpr std::string_view API_RC_SEARCH_VISITS_ENDPOINT = "/api/visits/visits/search";
inline constexpr std::string_view API_GDD_GET_REQUEST_BY_TUBE_ID_ENDPOINT =
    "/api/requests/by-tube-id";

// Study identifiers.
inline constexpr std::string_view RC_KALVORA_PROTOCOL_ID = "3c7bcb4d-91ed-4e9f-b93f-99d8447a276e";
inline constexpr std::array<std::string_view, 3> RC_KALVORA_EXCLUDED_CENTERS = {
    "e18e7487-60d5-4110-b465-b4156fe0e7f3",
    "5582bd75-12fd-4d8e-bfd6-d63c43667a99",
    "e053512f-d989-4564-8a73-b3d2d1b38fec",
};

// Retry, time-outs and threads.
inline constexpr int ERROR_MAX_RETRY = 10;
inline constexpr std::chrono::milliseconds WAIT_BEFORE_RETRY{1000};
inline constexpr std::chrono::milliseconds WAIT_BEFORE_NEW_BATCH_OF_RETRIES{20000};
inline constexpr int MAX_BATCHS_OF_RETRIES = 3;
inline constexpr int MAX_THREADS = 40;
inline constexpr int DEFAULT_THREADS = 12;
inline constexpr int SUBTASK_POOL_SIZE = 40;
inline constexpr std::chrono::seconds API_TIMEOUT{60};
inline constexpr std::chrono::seconds AUTH_TIMEOUT{20};
inline constexpr std::chrono::seconds ORGANIZATIONS_TIMEOUT{1200};
inline constexpr int INCLUSIONS_PAGE_SIZE = 1000;
inline constexpr int SIX_MONTH_VISIT_ORDER = 2;
inline constexpr int EXCEL_COM_MAX_RETRIES = 3;
inline constexpr std::chrono::milliseconds EXCEL_COM_RETRY_DELAY{500};

// Export vocabulary of the configuration workbook.
inline constexpr std::string_view OUTPUT_ACTION_OVERWRITE = "Overwrite";
inline constexpr std::string_view OUTPUT_ACTION_INCREMENT = "Increment";
inline constexpr std::string_view OUTPUT_ACTION_BACKUP = "Backup";
inline constexpr std::array<std::string_view, 3> OUTPUT_ACTIONS = {
    OUTPUT_ACTION_OVERWRITE, OUTPUT_ACTION_INCREMENT, OUTPUT_ACTION_BACKUP};
inline constexpr std::string_view SOURCE_TYPE_INCLUSIONS = "Inclusions";
inline constexpr std::string_view SOURCE_TYPE_ORGANIZATIONS = "Organizations";
inline constexpr std::string_view SOURCE_TYPE_VARIABLE = "Variable";
inline constexpr std::array<std::string_view, 3> SOURCE_TYPES = {
    SOURCE_TYPE_INCLUSIONS, SOURCE_TYPE_ORGANIZATIONS, SOURCE_TYPE_VARIABLE};
inline constexpr std::string_view TARGET_TYPE_TABLE = "Table";
inline constexpr std::string_view TARGET_TYPE_NAMED_RANGE = "NamedRange";

// Progress-bar field widths.
inline constexpr int BAR_N_FMT_WIDTH = 4;
inline constexpr int BAR_TOTAL_FMT_WIDTH = 4;
inline constexpr int BAR_TIME_WIDTH = 8;
inline constexpr int BAR_RATE_WIDTH = 10;
inline constexpr int BAR_DESCRIPTION_WIDTH = 52;

}  // namespace kalvora::foundations
