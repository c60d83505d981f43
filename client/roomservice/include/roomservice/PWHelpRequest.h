// One help ticket as the help form fills it; the service request turns it into its JSON body.
#pragma once

#include <string>
#include <vector>

struct PWHelpRequest {
    std::string accountType;  // "1" student, "2" teacher
    std::string classroomId;
    std::string objectId;
    std::string comments;  // UTF-8
    std::string requesterId;
    std::string equipmentName;
    std::vector<std::string> problemIds;  // in ticking order
    std::string questionAccountId;
    int role = 0;
    int type = 0;
    int courseType = 0;
    int dataSource = 0;
};
