// The option rules: the keyword or letter an option begins with, and what
// it sets. They are tried in their order and the first that matches
// decides, so a longer keyword that shares its start with a shorter one
// ("WITHOUT" and "WITH") stands before it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qz {

// The arguments of the command line and the position of the next one;
// -qua-<type> takes its path from there.
struct ArgumentCursor {
  const std::vector<std::wstring>* args;
  size_t next;
};

// Where an option's value stands: in the option text, with no blank in it
// (-r2, -heuristic=2, or none at all); in the option text, blanks allowed
// (the names of -rf, -json, -x, -if and -tmp); or in the next argument (-qua-).
enum class OptionValue { kInOption, kText, kNextArgument };

// The value kind of the first rule that matches `option` (the text after its
// '-' or '/'); kInOption when no rule matches.
OptionValue ValueOfOption(std::wstring_view option);

// Applies the first rule that matches `option` (the text after its '-' or
// '/'). False for an unknown option: no rule matches, or the rule refuses
// the option's value.
bool ApplyOptionRules(std::wstring_view option, ArgumentCursor* cursor);

}  // namespace qz
