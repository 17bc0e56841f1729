// The betti_numbers function: a + b in the platform word, as decimal text.
#pragma once

#include "boundary/module_tree.hpp"

namespace kiv {

// What make_function turns into each betti_numbers function object.
extern const FunctionRecord betti_numbers_record;

} // namespace kiv
