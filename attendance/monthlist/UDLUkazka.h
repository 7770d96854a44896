#pragma once
// A month of passages of many persons as fixture rows, for the window's
// pictures, its tests and the benchmarks: persons numbered 100, 101, ...
// with Czech names, the workload 7:30, three absence codes (doctor, lunch,
// business trip), the month's holidays, and on every working day an arrival
// between 7:30 and 8:15 and a departure between 15:30 and 17:00, with
// lunches, doctor's visits, trips, a forgotten departure and a Saturday's
// work scattered over persons and days. The same arguments give the same rows.

#include "UDLFixture.h"

#include <cstdint>
#include <vector>

std::vector<TDLFixtureRadek> DLUkazkovyMesic(int32_t osob, int32_t rok, int32_t mesic);
