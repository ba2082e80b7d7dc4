#pragma once
#include <iosfwd>
#include <string>

#include "store.hpp"

namespace tarsel {

// Loads the synthetic demo bars and the demo account; prints what it made to `out`.
void load_demo(Store& store, const std::string& password, std::ostream& out);
// Imports Tushare-style CSV files; any of the three paths may be empty. Returns rows read.
struct ImportCounts {
    int64_t bars = 0, factors = 0, names = 0;
};
ImportCounts import_csv(Store& store, const std::string& bars, const std::string& factors, const std::string& names);

}  // namespace tarsel
