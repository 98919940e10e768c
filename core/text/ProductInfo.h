// The product's own name and version, as shown in the usage text, the log and
// the crash report.
#pragma once

constexpr const char* kProductTitle = "Quorvanta USB Share Client";
constexpr const char* kProductVersion = "5.2.3";
