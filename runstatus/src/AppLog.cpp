/*
 * Sets glog up once, on the client's log folder, and shuts it down at exit only if that setup ran.
 */
#include "logporter/AppLog.h"

#include <glog/logging.h>

#include "logporter/Folders.h"

namespace logporter {

AppLog& AppLog::Instance() {
    static AppLog log;
    return log;
}

AppLog::~AppLog() {
    if (initialized_) google::ShutdownGoogleLogging();
}

void AppLog::Init() {
    // glog aborts when it is initialized twice, so a repeated call must return here.
    if (initialized_) return;
    const std::string folder = LogFolder();
    FLAGS_log_dir = folder;
    google::InitGoogleLogging("");
    google::SetLogDestination(google::GLOG_INFO, (folder + "/lmlog_").c_str());
    FLAGS_logbufsecs = 0;
    FLAGS_max_log_size = 10;
    initialized_ = true;
}

void AppLog::Write(const std::string& first, const std::string& second) {
    LOG(INFO) << first << " " << second;
}

}  // namespace logporter
