#pragma once
// The target of an input: the output folder followed by the input's file name
// whose extension (from its last '.') is replaced by the output format; a name
// without a '.' gets the format appended. Inputs that differ only in their
// extensions share one target.

#include <string>

namespace workflow {

std::string targetOf(const std::string& outputFolder, const std::string& outputFormat, const std::string& inputFile);

} // namespace workflow
