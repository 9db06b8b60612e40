#pragma once

// How file names (and the registry's names) compare without regard to case.

#include <string>
#include <string_view>

namespace copy {

// Upper-cases each character (simple mapping, so that no name changes its length).
std::string FoldCase(std::string_view name);

} // namespace copy
