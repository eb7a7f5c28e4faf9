#pragma once
// The reference of what a scene file can hold, printed by `--describe`: the
// scene settings and, for every class a node can be made of, each parameter
// with what it takes, its default, range and unit and what the values of an
// enumeration stand for. It is read from the parameter-block descriptors of
// the loaded plug-in and the application's classes, and from the host's own
// declarations of the keys it reads, so it says what the code does.

#include <ostream>
#include <string>

namespace host {

// Writes the reference as Markdown: everything, or only the class named
// `className` (its class name as scene files give it, in any case). False
// with a reason, and the name meant when one is close, when no class has
// that name.
bool WriteParameterReference(std::ostream& out, const std::string& className, std::string& error);

}  // namespace host
