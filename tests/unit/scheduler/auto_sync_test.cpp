/*
 * Tests the auto-sync layer that turns a device record into a scheduled task: reading the interval
 * from a record, naming a task from a device id, asking a scheduler whether a device's task
 * exists, and creating or deleting that task from a stored switch. Most tests run against an
 * in-memory scheduler, with message boxes recorded and diagnostic lines captured. Each test then
 * checks what the scheduler was asked, created or deleted, and what the user was shown. The last
 * tests drive the real schtasks and crontab backends, pointed at a missing program or at a small
 * shell script in a temporary folder.
 */
#include "auto_sync/auto_sync.h"
#include "common/error.h"
#include "common/message_boxes.h"
#include "platform/common/crontab_line.h"
#include "platform/data_folder.h"
#include "platform/executable.h"
#include "platform/task_scheduler.h"
#include "seam_doubles.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <limits>
#include <set>

namespace velkora {
namespace {

using Box = testing_support::ShownBox;
using testing_support::CapturedLines;
using testing_support::CreatedTask;
using testing_support::Installed;
using testing_support::MemoryScheduler;
using testing_support::MessageBoxRecorder;
using testing_support::TemporaryFolder;

// Fixture shared by the toggle and look-up tests; each test gets a fresh scheduler, a fresh box
// recorder and fresh captured diagnostics.
class AutoSync : public ::testing::Test
{
protected:
    AutoSync()
    {
        // A listing that asks per name, so that a scheduler failing later fails its look-ups.
        scheduler->lists_by_query = true;
    }

    // Lets tests write records as JSON literals and read them the same way the program reads a
    // device record.
    static DeviceRecord device(std::string_view text)
    {
        return read_device_record(Json::parse(text));
    }

    // A path with a space, an apostrophe and double quotes, so a created task must carry it
    // through unchanged.
    const std::filesystem::path exe_path = "/opt/velkora app/it's \"the\" app";
    // Held by shared pointer so the context and the test see the same scheduler, whose tasks,
    // queries and created list are inspected after each call.
    const std::shared_ptr<MemoryScheduler> scheduler = std::make_shared<MemoryScheduler>();
    // The executable path is a callable; the test that clears it checks the fallback to the
    // running program.
    RunContext context{.scheduler = scheduler, .executable_path = [this] { return exe_path; }};
    // Collects, in order, every box that the code under test shows.
    Installed<MessageBoxRecorder> boxes;
    // Collects the diagnostic lines written while the test runs.
    CapturedLines diagnostics;
};

// The cases fix the reading rules. A missing, null, false, empty, unreadable or array value, or
// the number 0, gives the default 15. Fractions are cut toward zero, so 2.9 gives 2. Anything
// below one gives 1, including the text "0", -5, 0.5 and true. Text may have surrounding spaces
// and a sign, but no fraction or exponent. Values too large for a long long saturate.
TEST(AutoSyncInterval, FollowsTheRecordsInterval)
{
    // Upper bound that too-large whole numbers are clamped to; negative ones clamp to 1 instead.
    constexpr long long largest = std::numeric_limits<long long>::max();
    const std::pair<const char*, long long> cases[] = {
        {R"({"interval":30})", 30},
        {R"({"interval":"30"})", 30},
        {R"({"interval":0})", 15},
        {R"({"interval":""})", 15},
        {R"({})", 15},
        {R"({"interval":"0"})", 1},
        {R"({"interval":-5})", 1},
        {R"({"interval":"abc"})", 15},
        {R"({"interval":2.9})", 2},
        {R"({"interval":null})", 15},
        {R"({"interval":false})", 15},
        {R"({"interval":true})", 1},
        {R"({"interval":"2.9"})", 15},
        {R"({"interval":" 45 "})", 45},
        {R"({"interval":0.5})", 1},
        {R"({"interval":[]})", 15},
        {R"({"interval":[30]})", 15},
        {R"({"interval":1440})", 1440},
        {R"({"interval":"-5"})", 1},
        // Whole numbers beyond a long long are too many minutes, not unreadable ones.
        {R"({"interval":1e300})", largest},
        {R"({"interval":18446744073709551615})", largest},
        {R"({"interval":"99999999999999999999"})", largest},
        {R"({"interval":" +99999999999999999999 "})", largest},
        {R"({"interval":-1e300})", 1},
        {R"({"interval":"-99999999999999999999"})", 1},
        {R"({"interval":"1e300"})", 15},
        {R"({"interval":"99999999999999999999.5"})", 15},
        {R"({"interval":"+-99999999999999999999"})", 15},
    };
    for (const auto& [record, minutes] : cases) {
        EXPECT_EQ(read_device_record(Json::parse(record)).interval, minutes) << record;
    }
}

// A JSON id counts if its value is a whole number, so 7.0 names the same task as 7, and a negative
// id keeps its minus sign.
TEST(TaskName, IsThePrefixAndTheIdInDecimal)
{
    EXPECT_EQ(get_task_name(7), "Velkora_Sync_7");
    EXPECT_EQ(get_task_name(12), "Velkora_Sync_12");
    EXPECT_EQ(get_task_name(Json(12U)), "Velkora_Sync_12");
    EXPECT_EQ(get_task_name(Json(-3)), "Velkora_Sync_-3");
    EXPECT_EQ(get_task_name(Json(7.0)), "Velkora_Sync_7");
}

// Text, fractions, null, booleans and arrays throw Error. So do 18446744073709551615 and 1e300,
// which get_task_name refuses as ids.
TEST(TaskName, RefusesAnIdThatIsNoJsonWholeNumber)
{
    for (const char* id :
         {R"("7")", "7.5", "null", "true", "[7]", "18446744073709551615", "1e300"}) {
        EXPECT_THROW((void)get_task_name(Json::parse(id)), Error) << id;
    }
}

// The queried list shows one look-up per call, made by full task name and in call order.
TEST_F(AutoSync, AsksTheSchedulerForTheDevicesTask)
{
    scheduler->tasks = {"Velkora_Sync_7"};

    EXPECT_TRUE(is_device_task_scheduled(context, Json(7)));
    EXPECT_FALSE(is_device_task_scheduled(context, Json(1)));
    EXPECT_EQ(scheduler->queried, (std::vector<std::string>{"Velkora_Sync_7", "Velkora_Sync_1"}));
}

// An id that is not a whole number answers false before the scheduler is asked at all.
TEST_F(AutoSync, AnswersNotScheduledForABadIdOrAFailingScheduler)
{
    scheduler->tasks = {"Velkora_Sync_7"};
    EXPECT_FALSE(is_device_task_scheduled(context, Json("7")));
    EXPECT_FALSE(is_device_task_scheduled(context, Json()));
    EXPECT_TRUE(scheduler->queried.empty());

    // Once failure is set, scheduler calls fail with this text; the look-up turns that into false
    // rather than letting it escape.
    scheduler->failure = "cannot start schtasks";
    EXPECT_FALSE(is_device_task_scheduled(context, Json(7)));
}

// A listing built once must agree with the single query for every kind of id, including text,
// null, fractional and negative ones.
TEST_F(AutoSync, AListingAnswersWhatTheSingleQueryAnswers)
{
    scheduler->tasks = {"Velkora_Sync_7", "Velkora_Sync_12"};
    const DeviceTaskListing listing(context);

    for (const char* id : {"7", "1", "12", "123", "\"7\"", "null", "7.5", "-7"}) {
        EXPECT_EQ(listing.is_scheduled(Json::parse(id)),
                  is_device_task_scheduled(context, Json::parse(id)))
            << id;
    }
    EXPECT_TRUE(listing.is_scheduled(Json(12)));

    // The listing built before the failure also answers false, because with lists_by_query set it
    // asks the scheduler at each look-up.
    scheduler->failure = "cannot start schtasks";
    EXPECT_FALSE(DeviceTaskListing(context).is_scheduled(Json(7)));
    EXPECT_FALSE(listing.is_scheduled(Json(7)));
}

// The interval given as the text "30" reaches the created task as the number 30 and appears in the
// message.
TEST_F(AutoSync, SwitchingOnCreatesTheTaskAndSaysSo)
{
    StoredSwitchValue var(true);
    toggle_device_task(context, device(R"({"id":7,"device_name":"Front Door","interval":"30"})"),
                       var);

    EXPECT_EQ(scheduler->created, (std::vector<CreatedTask>{{"Velkora_Sync_7", exe_path, 7, 30}}));
    EXPECT_EQ(boxes->shown,
              (std::vector<Box>{{MessageKind::information, "Auto Sync",
                                 "Auto-sync enabled for Front Door.\nRuns every 30 minutes."}}));
    EXPECT_TRUE(var.get());
    EXPECT_TRUE(diagnostics.lines().empty());
}

// With the task already present, exactly one create is recorded. The record has no interval, so
// the default 15 is used; it has no name, so "Unknown Device" is used.
TEST_F(AutoSync, SwitchingOnAgainReplacesTheTask)
{
    scheduler->tasks = {"Velkora_Sync_7"};
    StoredSwitchValue var(true);
    toggle_device_task(context, device(R"({"id":7})"), var);

    EXPECT_EQ(scheduler->created, (std::vector<CreatedTask>{{"Velkora_Sync_7", exe_path, 7, 15}}));
    ASSERT_EQ(boxes->shown.size(), 1U);
    EXPECT_EQ(boxes->shown[0].text,
              "Auto-sync enabled for Unknown Device.\nRuns every 15 minutes.");
    EXPECT_TRUE(var.get());
}

TEST_F(AutoSync, NamesADeviceWithoutANameUnknownDevice)
{
    for (const char* record : {R"({"id":7,"device_name":null})", R"({"id":7})"}) {
        boxes->shown.clear();
        StoredSwitchValue var(false);
        // Reset on each pass, because the previous pass deleted the task.
        scheduler->tasks = {"Velkora_Sync_7"};
        toggle_device_task(context, device(record), var);
        ASSERT_EQ(boxes->shown.size(), 1U) << record;
        EXPECT_EQ(boxes->shown[0].text, "Auto-sync disabled for Unknown Device.") << record;
    }
}

// A failing create shows the scheduler's own error text and sets the switch back off, so the
// stored state matches the scheduler.
TEST_F(AutoSync, AFailedCreateShowsTheErrorAndTurnsTheSwitchBackOff)
{
    scheduler->failure = "schtasks /create exited with status 1";
    StoredSwitchValue var(true);
    toggle_device_task(context, device(R"({"id":7,"device_name":"Front Door","interval":30})"),
                       var);

    EXPECT_EQ(
        boxes->shown,
        (std::vector<Box>{{MessageKind::error, "Error",
                           "Failed to enable auto-sync: schtasks /create exited with status 1"}}));
    EXPECT_FALSE(var.get());
}

// Windows' schedule by the minute takes at most 1439 minutes; the crontab keeps the same bound.
TEST_F(AutoSync, AnIntervalLongerThanAMinuteScheduleTakesIsRefusedOnEverySystem)
{
    // Each refused interval is paired with the form the message shows: numbers as printed back
    // (1e300 as 1e+300), text still in its quotes, and very long text cut short with an ellipsis.
    const std::pair<const char*, const char*> refused[] = {
        {R"(1440)", "1440"},
        {R"("2000")", R"("2000")"},
        {R"(1e300)", "1e+300"},
        {R"("99999999999999999999")", R"("99999999999999999999")"},
        {R"(18446744073709551615)", "18446744073709551615"},
        {R"("1000000000000000000000000000000000000000000000000000000")",
         R"("100000000000000000000000000000000000000...)"},
    };
    for (const auto& [interval, shown] : refused) {
        boxes->shown.clear();
        StoredSwitchValue var(true);
        toggle_device_task(context,
                           device(std::string(R"({"id":7,"device_name":"Front Door","interval":)") +
                                  interval + "}"),
                           var);

        EXPECT_EQ(
            boxes->shown,
            (std::vector<Box>{{MessageKind::error, "Error",
                               std::string("Failed to enable auto-sync: the interval ") + shown +
                                   " is longer than the 1439 minutes a schedule by the "
                                   "minute allows"}}))
            << interval;
        EXPECT_FALSE(var.get()) << interval;
    }
    // No refused interval reached the scheduler.
    EXPECT_TRUE(scheduler->created.empty());

    // 1439 is the largest interval accepted.
    StoredSwitchValue var(true);
    toggle_device_task(context, device(R"({"id":7,"interval":1439})"), var);
    EXPECT_EQ(scheduler->created,
              (std::vector<CreatedTask>{{"Velkora_Sync_7", exe_path, 7, 1439}}));
    EXPECT_TRUE(var.get());
}

// The id check is strict, so the text "7" is refused even though it holds a whole number; the
// message quotes the id as JSON.
TEST_F(AutoSync, AnIdGivenAsTextCannotBeSwitchedOn)
{
    StoredSwitchValue var(true);
    toggle_device_task(context, device(R"({"id":"7","device_name":"Front Door"})"), var);

    EXPECT_TRUE(scheduler->created.empty());
    ASSERT_EQ(boxes->shown.size(), 1U);
    EXPECT_EQ(boxes->shown[0].kind, MessageKind::error);
    EXPECT_EQ(boxes->shown[0].text,
              R"(Failed to enable auto-sync: the device id "7" is not a whole number)");
    EXPECT_FALSE(var.get());
}

// Only the device's own task goes; the task of device 12 stays.
TEST_F(AutoSync, SwitchingOffDeletesTheTaskAndSaysSo)
{
    scheduler->tasks = {"Velkora_Sync_7", "Velkora_Sync_12"};
    StoredSwitchValue var(false);
    toggle_device_task(context, device(R"({"id":7,"device_name":"Front Door"})"), var);

    EXPECT_EQ(scheduler->tasks, (std::set<std::string>{"Velkora_Sync_12"}));
    EXPECT_EQ(boxes->shown, (std::vector<Box>{{MessageKind::information, "Auto Sync",
                                               "Auto-sync disabled for Front Door."}}));
    EXPECT_FALSE(var.get());
}

// The scheduler holds no task for device 7, so the delete fails. That failure only writes a
// diagnostic line: no box is shown and the switch stays off.
TEST_F(AutoSync, AFailedDeleteIsOnlyADiagnosticLine)
{
    StoredSwitchValue var(false);
    toggle_device_task(context, device(R"({"id":7,"device_name":"Front Door"})"), var);

    EXPECT_TRUE(boxes->shown.empty());
    EXPECT_EQ(
        diagnostics.lines(),
        (std::vector<std::string>{"Error deleting task: schtasks /delete exited with status 1"}));
    EXPECT_FALSE(var.get());
}

// An empty executable_path falls back to platform::executable_path(), which must be absolute for a
// scheduler to start it.
TEST_F(AutoSync, SchedulesTheRunningProgramUnlessToldOtherwise)
{
    context.executable_path = {};
    StoredSwitchValue var(true);
    toggle_device_task(context, device(R"({"id":7})"), var);

    ASSERT_EQ(scheduler->created.size(), 1U);
    EXPECT_EQ(scheduler->created[0].exe_path, platform::executable_path());
    EXPECT_TRUE(scheduler->created[0].exe_path.is_absolute());
}

// Both backends are pointed at a program that does not exist in an empty folder. Look-ups answer
// false, and switching on reports that the tool cannot be started.
TEST_F(AutoSync, WithoutTheSchedulerToolNothingIsScheduledAndSwitchingOnFails)
{
    TemporaryFolder folder{"velkora-sched"};
    context.executable_path = [] { return std::filesystem::path("/opt/velkora/app"); };
    for (const auto& backend :
         {platform::make_schtasks_scheduler((folder.path() / "schtasks").string()),
          platform::make_crontab_scheduler((folder.path() / "crontab").string(),
                                           [] { return true; })}) {
        // The same context is reused with each real backend in turn.
        context.scheduler = backend;
        boxes->shown.clear();
        StoredSwitchValue var(true);

        EXPECT_FALSE(is_device_task_scheduled(context, Json(7)));
        EXPECT_FALSE(DeviceTaskListing(context).is_scheduled(Json(7)));
        toggle_device_task(context, device(R"({"id":7,"device_name":"Front Door"})"), var);

        ASSERT_EQ(boxes->shown.size(), 1U);
        EXPECT_EQ(boxes->shown[0].kind, MessageKind::error);
        EXPECT_TRUE(boxes->shown[0].text.starts_with("Failed to enable auto-sync: cannot start "))
            << boxes->shown[0].text;
        EXPECT_FALSE(var.get());
    }
}

// A crontab command that keeps the table in the file "table" of `folder`.
std::filesystem::path write_crontab(const TemporaryFolder& folder)
{
    // The script handles two arguments. "-l" prints the table, or fails as crontab does when none
    // exists; "-" replaces the table from standard input. The table path is shell-quoted because
    // the temporary folder path is not fixed.
    return folder.write_script(
        "crontab", "table=" + platform::quote_for_shell((folder.path() / "table").string()) +
                       "\n"
                       "case \"$1\" in\n"
                       "-l) [ -f \"$table\" ] || { echo \"no crontab for $(id -un)\" >&2; exit 1; "
                       "}; cat \"$table\" ;;\n"
                       "-) cat > \"$table\" ;;\n"
                       "esac\n");
}

// A full round trip through the real crontab backend. The written table holds exactly one line,
// built by crontab_line with the parent of the user's config folder as the configuration folder. A
// listing still refuses the text id "7".
TEST_F(AutoSync, DrivesTheCrontabFromSwitchToTableAndBack)
{
    TemporaryFolder folder{"velkora-sched"};
    context.scheduler =
        platform::make_crontab_scheduler(write_crontab(folder).string(), [] { return true; });
    const DeviceRecord record = device(R"({"id":7,"device_name":"Front Door","interval":45})");
    StoredSwitchValue var(true);

    toggle_device_task(context, record, var);
    EXPECT_TRUE(is_device_task_scheduled(context, Json(7)));
    EXPECT_FALSE(is_device_task_scheduled(context, Json(1)));
    {
        const DeviceTaskListing listing(context);
        EXPECT_TRUE(listing.is_scheduled(Json(7)));
        EXPECT_FALSE(listing.is_scheduled(Json(1)));
        EXPECT_FALSE(listing.is_scheduled(Json("7")));
    }
    EXPECT_EQ(folder.read("table"),
              platform::crontab_line("Velkora_Sync_7", exe_path.string(), 7, 45,
                                     platform::user_config_folder()->parent_path().string()) +
                  "\n");

    // The same record with the switch now off deletes the line, leaving an empty table and a
    // second box.
    var.set(false);
    toggle_device_task(context, record, var);
    EXPECT_FALSE(is_device_task_scheduled(context, Json(7)));
    EXPECT_EQ(folder.read("table"), "");
    ASSERT_EQ(boxes->shown.size(), 2U);
    EXPECT_EQ(boxes->shown[1].text, "Auto-sync disabled for Front Door.");
}

// The second argument of make_crontab_scheduler is the check for a running cron daemon. When it
// answers false, switching on fails before the table is written, so the user's existing line stays
// as it was.
TEST_F(AutoSync, WithoutACronDaemonSwitchingOnFailsAndLeavesTheTable)
{
    TemporaryFolder folder{"velkora-sched"};
    folder.write("table", "0 3 * * * /usr/bin/backup\n");
    context.scheduler =
        platform::make_crontab_scheduler(write_crontab(folder).string(), [] { return false; });
    StoredSwitchValue var(true);

    toggle_device_task(context, device(R"({"id":7,"device_name":"Front Door","interval":45})"),
                       var);

    EXPECT_EQ(boxes->shown, (std::vector<Box>{{MessageKind::error, "Error",
                                               "Failed to enable auto-sync: no cron daemon is "
                                               "running on this machine"}}));
    EXPECT_FALSE(var.get());
    EXPECT_FALSE(is_device_task_scheduled(context, Json(7)));
    EXPECT_EQ(folder.read("table"), "0 3 * * * /usr/bin/backup\n");
}

} // namespace
} // namespace velkora
