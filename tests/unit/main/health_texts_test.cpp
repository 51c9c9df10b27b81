// The card's status line and warning chips, from a state and the current time.
#include "main/health_texts.h"

#include <ctime>
#include <gtest/gtest.h>

namespace velkora {
namespace {

using namespace std::chrono_literals;

// A moment of the local calendar (the texts show local time).
TimePoint local_moment(int year, int month, int day, int hour, int minute, int second = 0)
{
    // Zero-initialising std::tm leaves no field undefined. The year is counted from 1900 and the
    // month from zero, so (2026, 3) becomes tm_year 126 and tm_mon 2. A tm_isdst of -1 lets mktime
    // decide whether summer time applies, so the moment matches the local wall clock on either
    // side of a change.
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

// The fixed moment every case is measured from is 10 Mar 2026 15:00 local, so a good sync at 14:05
// the same day shows only its time, while one on 9 Mar also shows the date.
const TimePoint now = local_moment(2026, 3, 10, 15, 0);

SyncState good_sync()
{
    SyncState s;
    s.started_at = local_moment(2026, 3, 10, 14, 5);
    s.duration = 400ms;
    s.ok = true;
    s.records_read = 2000;
    s.records_kept = 1284;
    s.records_uploaded = 1284;
    s.upload_status = 200;
    s.last_ok_at = s.started_at;
    return s;
}

// Keeps the start time and counts of good_sync, but nothing was uploaded and last_ok_at is
// cleared, so the state knows of no earlier good sync. A test that needs one sets it again.
SyncState failed_sync(std::string error)
{
    SyncState s = good_sync();
    s.ok = false;
    s.error = std::move(error);
    s.records_uploaded = 0;
    s.last_ok_at.reset();
    return s;
}

TEST(SyncStatusLine, SaysHowTheLastSyncWent)
{
    struct Case
    {
        const char* name;
        std::optional<SyncState> state;
        const char* text;
        bool failed;
    };
    // Durations are shown as whole seconds below a minute (12,340 ms gives "12 s") and as minutes
    // and seconds above it (65,200 ms gives "1 min 5 s"). Zero uploads alone does not mark a run
    // as failed.
    SyncState yesterday = good_sync();
    yesterday.started_at = local_moment(2026, 3, 9, 14, 5);
    SyncState slow = good_sync();
    slow.duration = 12'340ms;
    SyncState slower = good_sync();
    slower.duration = 65'200ms;
    slower.records_uploaded = 0;
    // Only an operator's action (a clock set, a period sent) wrote the state.
    SyncState action_only;
    // With synced false, the status line reads as if no state existed, even though a clock offset
    // is known.
    action_only.synced = false;
    action_only.clock_offset_seconds = 3;
    SyncState short_table = good_sync();
    // Missing records turn a good run into "incomplete" and mark it failed. When the run also
    // failed, the error text wins over the missing count.
    short_table.records_missing = 1'200;
    SyncState short_and_failed = failed_sync("connection refused");
    short_and_failed.records_missing = 1;
    // A long error is cut after a whole word and ends with "…". Only the first line of a
    // multi-line error is shown, and an empty error reads "unknown error".
    const Case cases[] = {
        {"none", std::nullopt, "Never synced on this computer", false},
        {"actions only", action_only, "Never synced on this computer", false},
        {"good", good_sync(), "Last sync 14:05 · 1,284 uploaded · 0.4 s", false},
        {"earlier day", yesterday, "Last sync 9 Mar 14:05 · 1,284 uploaded · 0.4 s", false},
        {"seconds", slow, "Last sync 14:05 · 1,284 uploaded · 12 s", false},
        {"minutes", slower, "Last sync 14:05 · 0 uploaded · 1 min 5 s", false},
        {"failed", failed_sync("connection refused"), "Last sync failed 14:05: connection refused",
         true},
        {"long error",
         failed_sync("timed out after 15 s waiting for the terminal while reading its records of "
                     "attendance"),
         "Last sync failed 14:05: timed out after 15 s waiting for the terminal while "
         "reading…",
         true},
        {"second line", failed_sync("first line\nsecond line"),
         "Last sync failed 14:05: first line", true},
        {"no text", failed_sync(""), "Last sync failed 14:05: unknown error", true},
        {"incomplete", short_table, "Last sync incomplete 14:05 · 1,284 uploaded · 1,200 missing",
         true},
        {"short and failed", short_and_failed, "Last sync failed 14:05: connection refused", true},
    };
    for (const auto& c : cases) {
        const StatusLine line = sync_status_line(c.state, now);
        EXPECT_EQ(line.text, c.text) << c.name;
        EXPECT_EQ(line.failed, c.failed) << c.name;
        // Every state, including "never synced", must give the line a non-empty tooltip.
        EXPECT_FALSE(line.detail.empty()) << c.name;
    }
}

TEST(SyncStatusLine, TheTooltipHoldsTheFullErrorAndTheFacts)
{
    // The 100 x's push " the end" past where the status line is cut, so finding it shows that the
    // detail keeps the whole error. last_ok_at is set again after failed_sync cleared it, so the
    // tooltip can name the last good sync, 8 Mar 09:30.
    SyncState s = failed_sync(std::string(100, 'x') + " the end");
    s.serial_number = "SN123";
    s.firmware = "Ver 6.60";
    s.last_ok_at = local_moment(2026, 3, 8, 9, 30);
    const StatusLine line = sync_status_line(s, now);
    EXPECT_NE(line.detail.find(" the end"), std::string::npos) << line.detail;
    EXPECT_NE(line.detail.find("Serial number SN123"), std::string::npos) << line.detail;
    EXPECT_NE(line.detail.find("Firmware Ver 6.60"), std::string::npos) << line.detail;
    EXPECT_NE(line.detail.find("8 Mar 09:30"), std::string::npos) << line.detail;
}

TEST(HealthChips, FollowTheRulesOfClockLogAndSync)
{
    struct Case
    {
        const char* name;
        SyncState state;
        std::optional<int> auto_sync_minutes;
        std::vector<std::string> chips;
    };
    // with starts from good_sync and applies one change. log, offset and last_ok each return such
    // a change, so they can be combined, as in "all three".
    const auto with = [](auto change) {
        SyncState s = good_sync();
        change(s);
        return s;
    };
    const auto log = [](std::uint32_t capacity, std::uint32_t free, double per_day) {
        return [=](SyncState& s) {
            s.record_capacity = capacity;
            s.records_free = free;
            // records is derived as capacity minus free. The "free beyond capacity" case sets its
            // fields by hand instead and expects the percentage from records: 950 of 1000 gives
            // 95%.
            s.records = capacity - free;
            s.punches_per_day = per_day;
        };
    };
    const auto offset = [](std::int64_t seconds) {
        return [=](SyncState& s) { s.clock_offset_seconds = seconds; };
    };
    const auto last_ok = [](TimePoint at) { return [=](SyncState& s) { s.last_ok_at = at; }; };
    // A clock chip appears only past 120 s and rounds down: -420 s is 7 min, 185 s is 3 min, and
    // -121 s is 2 min. 31,556,952 s is the mean Gregorian year. One second short of two years is
    // 730.48 days, shown as 730 days, and -850,760,979 s is 26.96 years, shown as 26. A log chip
    // rounds both values down: 13,000 free at 565.2 a day is ~23 days, and 985 of 1000 used is 98%
    // with 1.5 days shown as 1. A half-full log filling at 2000 a day (25 days) shows a chip, but
    // one at 10 a day does not.
    const Case cases[] = {
        {"healthy", with(log(100000, 90000, 100)), 60, {}},
        {"7 min behind", with(offset(-420)), 60, {"Clock 7 min behind"}},
        {"3 min ahead", with(offset(185)), 60, {"Clock 3 min ahead"}},
        {"exactly 2 min", with(offset(120)), 60, {}},
        {"just over 2 min", with(offset(-121)), 60, {"Clock 2 min behind"}},
        {"hours", with(offset(3 * 3600 + 100)), 60, {"Clock 3 hours ahead"}},
        {"days", with(offset(-5 * 86400)), 60, {"Clock 5 days behind"}},
        {"just under two years", with(offset(2 * 31'556'952 - 1)), 60, {"Clock 730 days ahead"}},
        {"two years", with(offset(-2 * 31'556'952)), 60, {"Clock 2 years behind"}},
        {"reset to 2000", with(offset(-850'760'979)), 60, {"Clock 26 years behind"}},
        {"unknown clock", good_sync(), 60, {}},
        {"90% full, no rate", with(log(1000, 100, 0)), 60, {"Log 90% full"}},
        {"87% full", with(log(100000, 13000, 565.2)), 60, {"Log 87% full · ~23 days left"}},
        {"half full, filling fast",
         with(log(100000, 50000, 2000)),
         60,
         {"Log 50% full · ~25 days left"}},
        {"half full, slow", with(log(100000, 50000, 10)), 60, {}},
        {"exactly 80%", with(log(1000, 200, 1)), 60, {}},
        {"one day left", with(log(1000, 15, 10)), 60, {"Log 98% full · ~1 day left"}},
        {"full", with(log(1000, 0, 10)), 60, {"Log 100% full"}},
        {"no capacity", with(log(0, 0, 10)), 60, {}},
        {"free beyond capacity",
         with([](SyncState& s) {
             s.record_capacity = 1000;
             s.records_free = 5000;
             s.records = 950;
         }),
         60,
         {"Log 95% full"}},
        {"auto sync, 4 hours", with(last_ok(now - 4h)), 60, {"No sync for 4 hours"}},
        {"auto sync, 2 hours", with(last_ok(now - 2h)), 60, {}},
        {"auto sync every 5 min, 16 min", with(last_ok(now - 16min)), 5, {"No sync for 16 min"}},
        {"no auto sync, 20 hours", with(last_ok(now - 20h)), std::nullopt, {}},
        {"no auto sync, 3 days",
         with(last_ok(now - 72h - 5min)),
         std::nullopt,
         {"No sync for 3 days"}},
        {"never a good sync", failed_sync("connection refused"), std::nullopt, {}},
        {"all three",
         with([&](SyncState& s) {
             offset(-420)(s);
             log(1000, 100, 0)(s);
             last_ok(now - 50h)(s);
         }),
         std::nullopt,
         {"Clock 7 min behind", "Log 90% full", "No sync for 2 days"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> texts;
        for (const HealthChip& chip : health_chips(c.state, now, c.auto_sync_minutes)) {
            texts.push_back(chip.text);
            // A chip's detail must always be longer than its text.
            EXPECT_GT(chip.detail.size(), chip.text.size()) << c.name;
        }
        EXPECT_EQ(texts, c.chips) << c.name;
    }
    // No state at all gives no chips.
    EXPECT_TRUE(health_chips(std::nullopt, now, 60).empty());
}

TEST(HealthChips, TellOfUnsentPunchesAndADifferentTerminalWithTheirDetails)
{
    struct Case
    {
        const char* name;
        std::size_t punches;
        bool replaced;
        std::vector<std::string> chips;
    };
    const Case cases[] = {
        {"neither", 0, false, {}},
        {"one punch", 1, false, {"1 punch never sent"}},
        {"many punches", 1412, false, {"1,412 punches never sent"}},
        {"replaced", 0, true, {"Different terminal"}},
        {"both", 412, true, {"412 punches never sent", "Different terminal"}},
    };
    for (const Case& c : cases) {
        SyncState s = good_sync();
        if (c.punches > 0) {
            // The gap's ends carry seconds, but the detail is expected to show them only to the
            // minute.
            s.unsent = UnsentGap{{2026, 1, 5, 10, 0, 30}, {2026, 2, 8, 14, 5, 0}, c.punches};
        }
        if (c.replaced) {
            s.replaced =
                ReplacedTerminal{"B9X7654321", "A7K1234567", local_moment(2026, 2, 8, 9, 30)};
        }
        // Behind a clock chip: the older chips keep their places.
        s.clock_offset_seconds = -420;
        const auto chips = health_chips(s, now, 60);
        ASSERT_EQ(chips.size(), c.chips.size() + 1) << c.name;
        EXPECT_EQ(chips[0].text, "Clock 7 min behind") << c.name;
        for (std::size_t i = 0; i < c.chips.size(); ++i) {
            const HealthChip& chip = chips[i + 1];
            EXPECT_EQ(chip.text, c.chips[i]) << c.name;
            if (chip.text == "Different terminal") {
                for (const char* part : {"serial B9X7654321", "until 8 Feb 09:30 serial A7K1234567",
                                         "another address", "Details"}) {
                    EXPECT_NE(chip.detail.find(part), std::string::npos) << chip.detail;
                }
            } else {
                for (const char* part :
                     {"from 2026-01-05 10:00 to 2026-02-08 14:05", "Send punches from a period"}) {
                    EXPECT_NE(chip.detail.find(part), std::string::npos) << chip.detail;
                }
            }
        }
    }
    // A gap that held no punch tells nothing.
    SyncState empty_gap = good_sync();
    // A gap that holds zero punches is as quiet as no gap, even though the state has one set.
    empty_gap.unsent = UnsentGap{{2026, 1, 5, 10, 0, 0}, {2026, 2, 8, 14, 5, 0}, 0};
    EXPECT_TRUE(health_chips(empty_gap, now, 60).empty());
}

TEST(FailureAdvice, NamesTheTerminalAndTheNextStepForTheCommonFailures)
{
    struct Case
    {
        const char* error;
        const char* advice; ///< empty: none
    };
    const Case cases[] = {
        {"cannot connect to the terminal: Connection refused",
         "The terminal is not accepting connections at 10.0.0.7:4370: check that it is switched "
         "on and that the port is right."},
        {"timed out after 15 s waiting for the terminal",
         "The terminal at 10.0.0.7 did not answer: check its network cable or Wi-Fi and its "
         "address."},
        {"cannot connect to the terminal: No route to host",
         "This computer has no route to 10.0.0.7: check that the address is right and that this "
         "computer is on the terminal's network."},
        {"unauthenticated: the terminal rejected the communication key",
         "The terminal at 10.0.0.7 refused the communication key: check that the key set for it "
         "matches the terminal's own."},
        {"the service answered the upload with status 401",
         "The service refused the sign-in: sign in again."},
        // The service's own refusals and time-outs are not the terminal's.
        {"connection refused",
         "The terminal is not accepting connections at 10.0.0.7:4370: check that it is switched "
         "on and that the port is right."},
        {"cannot reach https://127.0.0.1:9/api/login: connection refused", ""},
        {"no answer from https://127.0.0.1:9/api: timed out after 30 s waiting for the service",
         ""},
        {"the terminal refused to set its clock", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failure_advice(c.error, "10.0.0.7:4370"), c.advice) << c.error;
    }
}

TEST(HealthChips, AutoSyncIntervalReadsInMinutesAndHours)
{
    // Below an hour the interval is in minutes. From 60 on it is in hours, with the minutes left
    // over added only when they are not zero: 90 gives "1 h 30 min".
    const std::pair<long long, const char*> cases[] = {
        {1, "every 1 min"}, {15, "every 15 min"},     {59, "every 59 min"},
        {60, "every 1 h"},  {90, "every 1 h 30 min"}, {1439, "every 23 h 59 min"}};
    for (const auto& [minutes, text] : cases) {
        EXPECT_EQ(auto_sync_interval_text(minutes), text);
    }
}

TEST(HealthChips, GroupDigitsInThousands)
{
    const std::pair<unsigned long long, const char*> cases[] = {
        {0, "0"}, {999, "999"}, {1000, "1,000"}, {1284, "1,284"}, {123456789, "123,456,789"}};
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(grouped_number(value), text);
    }
}

} // namespace
} // namespace velkora
