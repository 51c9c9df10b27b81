// What the packet codec and the session share: a decoded punch and the failure of talking to a
// terminal. Apart from both, so that the codec needs nothing of the session.
#pragma once

#include "common/error.h"
#include "terminal/punch_time.h"

#include <string>

namespace velkora::terminal {

/// One attendance punch as stored in the terminal.
struct AttendanceRecord
{
    std::string user_id; ///< the user id enrolled on the terminal, as text
    PunchTime time;
    int status = 0; ///< the record's status byte, passed through unchanged
    int state = 0;  ///< the in/out state byte (0 in, 1 out, 2/3 break, 4/5 overtime)
};

/// A failure talking to the terminal; what() is a plain text such as "connection refused".
class TerminalError : public Error
{
public:
    using Error::Error;
};

/// Nothing answers at the terminal's address and port: the connection was refused, the host
/// cannot be reached, or nothing came back within the time-out.
class TerminalNotAnswering : public TerminalError
{
public:
    using TerminalError::TerminalError;
};

/// The terminal asks for its communication key, and the session was told not to give one.
class CommKeyRequired : public TerminalError
{
public:
    CommKeyRequired() : TerminalError("the terminal asks for its communication key") {}
};

} // namespace velkora::terminal
