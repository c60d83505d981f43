// LogPorter: reports the classroom client's starts and crashes. Started by the client, closed
// by it with WM_CLOSE to the window titled "LogPorter"; it reads no command line.
#include "logporter/LogPorterApp.h"

int main() {
    return logporter::RunLogPorter();
}
