#pragma once
// The answer to a slip: when a name a scene file or a command gives is not
// one the host knows, the known name it most likely misspells.

#include <string>
#include <string_view>
#include <vector>

namespace host {

// The name of `known` nearest to `given` by edits (a letter added, dropped,
// changed, or two neighbours swapped; case ignored) when it is near enough
// to be a slip for it: one edit in a name of up to four letters, two up to
// eight, three beyond, and fewer than the known name has letters. Of names
// equally near, the first. Empty when none is.
std::string NearestName(std::string_view given, const std::vector<std::string>& known);

// "; did you mean 'name'?" for the nearest name, empty when there is none.
std::string DidYouMean(std::string_view given, const std::vector<std::string>& known);

// What a message adds when an object of `className` has no parameter
// `given`: the one of its `parameters` meant, and where they are listed.
std::string MissingParameterHint(std::string_view given, const std::vector<std::string>& parameters,
                                 const std::string& className);

}  // namespace host
