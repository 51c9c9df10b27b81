// An operator's action on one terminal, as a device card hands it to the window to run.
#pragma once

#include <functional>
#include <string>

namespace velkora {

class APIService;

/// What the window runs in the background for a card's menu item, and how its outcome box is
/// titled.
struct CardAction
{
    std::string title;
    /// Runs on the window's executor with the session's service and token; returns the text of
    /// the outcome, or throws with the reason it failed.
    std::function<std::string(const APIService& service, const std::string& token)> work;
    /// A folder the outcome box offers to open ("Open Folder") when the action succeeded.
    std::string folder{};
};

/// How a card's action ended.
struct CardActionOutcome
{
    bool ok = false;
    std::string text;   ///< the action's own text, or the reason it failed
    std::string folder; ///< the action's folder to offer, as CardAction::folder
};

} // namespace velkora
