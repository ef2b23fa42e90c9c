// The joined conference of a call: its number and its record. (Its message
// base, open from the first join until the next join replaces it, is the
// message base state.)
#pragma once

#include "messages/conference_record.h"

namespace varn {

struct ConferenceState {
    int currentConferenceNumber = 0;
    ConferenceRecord currentConference;
};

}  // namespace varn
