// The sample alert file: a test alert (event 2001) in the central alert file's 27 lines.
#include "sample_alert.h"
#include <cstdio>
#include <fstream>
#include <unistd.h>

namespace alvsrvc {

// The section line and 27 name=value lines, each ended by CR LF, which makes 28 line ends; the
// service test counts them.
const char kSampleAlertText[] =
    "[CentralAlert]\r\nuFileVersion=1\r\nuStatus=0\r\nszVirusName=\r\nszItemName=\r\nszUserName=\r\n"
    "szSoftware=Alerting\r\nszSoftwareVersion=4.7\r\nszComputerName=\r\nuYear=2000\r\nuMonth=1\r\nuDay=1\r\n"
    "uHour=0\r\nuMinute=0\r\nuSecond=0\r\nszAlertPath=\r\nuSeverity=0\r\nszSourceIP=\r\nuMessageID=2001\r\n"
    "szTaskName=Config\r\nszGMTTime=\r\nszOS=\r\nszEngineVersion=\r\nszDatVersion=\r\ndwWinStaClientID=0\r\n"
    "pszWinStaClientName=\r\nuSpecificTrap=0\r\nszActualMessage=This is a test alert.\r\n";

bool WriteSampleAlert(const std::string& dir) {
    // An empty dir gives the plain name test.alr, which lies in the current directory.
    std::string target = dir + (dir.empty() || dir.back() == '/' ? "" : "/") + "test.alr";
    // The process id keeps two writers from sharing a temporary file. It lies beside the target so
    // that the rename stays within one file system and replaces the target in one step.
    std::string temporary = target + "." + std::to_string(getpid()) + ".tmp";
    {
        // The inner block closes the stream before the file is renamed; binary mode keeps the CR
        // LF pairs as they are.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << kSampleAlertText;
        // Flushing brings out errors of buffered writes; a file that could not be opened fails
        // here too.
        if (!out.flush()) {
            std::remove(temporary.c_str());
            return false;
        }
    }
    if (std::rename(temporary.c_str(), target.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace alvsrvc
