/*
 * Builds an input's target by appending its renamed file name to the output folder exactly as
 * given, without adding any separator.
 */
#include "workflow/TargetName.h"

#include "platform/Paths.h"

namespace workflow {

std::string targetOf(const std::string& outputFolder, const std::string& outputFormat, const std::string& inputFile) {
    return outputFolder + platform::changeFileExt(platform::extractFileName(inputFile), outputFormat);
}

} // namespace workflow
