#pragma once
#include "package/PackageReport.h"

#include <nlohmann/json.hpp>
#include <ostream>

// The report of "kendral-pkg inspect" as text and as JSON.
nlohmann::ordered_json ReportToJson(const PackageReport& r);
void PrintReport(std::ostream& out, const PackageReport& r);
