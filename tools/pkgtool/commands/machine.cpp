/* machine.cpp -- what a machine's ME tool writes, for both front ends' runs */
#include "machine.h"

#include "pkglimits.h"

std::string MeReportLine(const std::string& version)
{
    std::string line = ME_REPORT_KEY " Version:";
    line.resize(ME_VERSION_COLUMN, ' ');
    return line + version + "\n";
}
