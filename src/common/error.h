// The one error type the program throws; what() is the text an operator or log reader sees.
#pragma once

#include <stdexcept>
#include <string>

namespace velkora {

/// Every failure the program throws derives from this; what() names the object and the cause.
class Error : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

} // namespace velkora
