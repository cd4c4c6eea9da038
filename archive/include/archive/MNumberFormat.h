#pragma once

#include <cstdint>
#include <string>

// The number text the parts list and the memory warning show: the value printed with "%f"
// and then rounded half away from zero to `decimals` places (0..6), a leading zero before the
// decimal point, groups of three digits separated by a space, "." as the decimal point and a
// leading minus sign for negative numbers. 1023.92578125 with one decimal gives "1 023.9".
std::string FormatGroupedNumber(double value, int decimals);

// The memory needed to load an archive of `triangles` triangles (100 bytes each), in the
// largest of B, KB and MB it reaches: "500 B", "1.2 KB", "2 861.0 MB".
std::string FormatMemoryEstimate(uint64_t triangles);
