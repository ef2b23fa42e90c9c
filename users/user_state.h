// The caller's user data during a call: the one in-memory copy of the user
// record, its three conference sets expanded to flags, and the limits of the
// caller's security level. The record number and the caller's name live in
// CallState (userRecordNumber, callerName).
#pragma once

#include "common/conference_set.h"
#include "users/limits_file.h"
#include "users/user_record.h"

namespace varn {

struct UserState {
    // The caller's record; every routine changes the caller's fields here.
    // saveUser takes the name and the three sets from callerName and the
    // flags below, not from this copy.
    UserRecord record;
    ConferenceFlags conferenceAccess = emptyConferenceFlags();  // 'X' = may join
    ConferenceFlags scanSelection = emptyConferenceFlags();     // 'X' = selected for scans
    ConferenceFlags expiredAccess = emptyConferenceFlags();     // the set after expiry
    CallerLimits limits;
};

}  // namespace varn
