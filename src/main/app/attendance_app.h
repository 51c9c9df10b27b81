// The program's one window in the interactive mode: it holds the operator's session, switches
// between the sign-in view and the dashboard, signs in and starts syncs in the background.
#pragma once

#include "api_service/service_documents.h"
#include "auto_sync/auto_sync.h"
#include "common/json_values.h"
#include "main/app/card_action.h"
#include "main/app/session_token.h"
#include "main/app/window_executor.h"
#include "run_context/run_context.h"
#include "ui_components/dashboard_view.h"
#include "ui_components/login_view.h"

#include <QPointer>
#include <QRect>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace velkora {

class APIService;
class DevicesPage;

/// The application window. Everything here runs on the interface thread except the requests to
/// the service and the bodies of the background syncs (run_single_sync, run_sync_process): those
/// run on the window's executor, touch no widget and hand their results back to the interface
/// thread, where a result for a view the operator has left is dropped.
class AttendanceApp final : public QWidget
{
    Q_OBJECT

public:
    /// Sets identity, title, size and icon, applies the stored appearance mode and shows the
    /// sign-in view. The window's config.json, syncs, state files and Auto Sync tasks are those
    /// of `context`.
    explicit AttendanceApp(RunContext context);
    /// Waits for the background work still running (see run_window for the program's way out).
    ~AttendanceApp() override;
    AttendanceApp(const AttendanceApp&) = delete;
    AttendanceApp& operator=(const AttendanceApp&) = delete;

    /// The signed-in operator's bearer token; empty until the first sign-in, kept on Logout.
    SessionToken auth_token;
    /// The operator's display name; empty until the first sign-in, never stored.
    std::string logged_in_user;
    /// The sign-in view last built (null once it is destroyed).
    QPointer<ui::LoginView> login_ui;
    /// The dashboard last built (null once it is destroyed); the page builders work on it.
    QPointer<ui::DashboardView> dash;
    /// The client of the service, made at each sign-in from the context's config.json; the pages
    /// and the syncs of the session use it. Null until the first sign-in.
    std::shared_ptr<const APIService> api_service;

    /// Destroys every widget directly inside the window, and everything inside those.
    void clear_screen();
    /// Shows a fresh sign-in view; also the dashboard's Logout command.
    void show_login_page();
    /// Signs in with the view's two fields in the background; every failure ends in a message
    /// box and leaves the sign-in view usable with its button restored. Does nothing while an
    /// earlier sign-in is still waiting for its answer.
    void perform_login();
    /// Shows a fresh dashboard for logged_in_user, opened on the devices page.
    void show_dashboard();
    /// Makes the Devices page current in the dashboard's content area: its header at once, a
    /// loading line until the settings answer arrives, then the cards.
    void show_devices_page();
    /// Makes the Activity Logs page current in the dashboard's content area, filled as the
    /// devices page is once the logs answer arrives.
    void show_logs_page();
    /// Adds the card of one device record to the devices page that holds `parent` (its page
    /// container). Throws Error when the record is not a JSON object, or `parent` lies on no
    /// devices page.
    void render_device_card(QWidget* parent, const Json& device);

    /// A card's Sync button: shows "Sync Started", then syncs `device` on the window's executor.
    void perform_single_sync(const DeviceRecord& device);
    /// The sync-all command: shows "Sync Started", then syncs every terminal in the background.
    void perform_sync();
    /// Body of a card's background sync: syncs `device` with the token as it is when it runs.
    static void run_single_sync(const RunContext& context, const APIService& service,
                                const SessionToken& token, const DeviceRecord& device);
    /// Body of the sync-all background work, with the token as it is when it runs.
    static void run_sync_process(const RunContext& context, const APIService& service,
                                 const SessionToken& token);
    /// `service`; throws Error when there is none because nobody has signed in.
    [[nodiscard]] static const APIService&
    signed_in_service(const std::shared_ptr<const APIService>& service);

    /// The name of a device's scheduled task ("Velkora_Sync_" and the id). Throws Error
    /// unless the id is a JSON whole number.
    [[nodiscard]] static std::string get_task_name(const Json& device_id);
    /// Whether the context's scheduler knows the device's task; any failure answers false.
    [[nodiscard]] static bool is_device_task_scheduled(const RunContext& context,
                                                       const Json& device_id);
    /// A card's Auto Sync switch: creates or deletes the device's task as `var` says, and may
    /// set `var` back to off.
    static void toggle_device_task(const RunContext& context, const DeviceRecord& device,
                                   SwitchValue& var);

    /// Applies the stored appearance mode ("Light" when none is stored).
    void load_theme_preference();
    /// Stores the appearance mode; the dashboard's appearance callback.
    void save_theme_preference(const QString& mode);
    /// Stores the token in protected form; failures become a diagnostic line.
    void save_token_to_config(const std::string& token);
    /// Stores one key of config.json; failures become a diagnostic line.
    void update_config_file(const std::string& key, const Json& value);

    /// Called on the interface thread when a sync this window started for these devices has
    /// ended: their cards get their Sync button back and show the new state.
    void finish_card_syncs(const std::vector<long long>& device_ids);
    /// Whether a sync this window started for the device is running.
    [[nodiscard]] bool is_card_syncing(long long device_id) const;

    /// An action of a card's menu: the card shows "Working…" while `action` runs on the
    /// window's executor (like a sync), then one box tells its outcome. The device has an id.
    void perform_card_action(const DeviceRecord& device, CardAction action);
    /// Called on the interface thread when a card's action has ended: the card shows the
    /// terminal's new state, then the outcome box is shown.
    void finish_card_action(long long device_id, const std::string& title,
                            const CardActionOutcome& outcome);
    /// Whether an action this window started for the device is running.
    [[nodiscard]] bool is_card_working(long long device_id) const;

    /// Whether the page shown still waits for its answer from the service.
    [[nodiscard]] bool page_loading() const;
    /// Whether work this window started in the background (a request, a sync) is still running.
    [[nodiscard]] bool background_work_running() const;

    /// Where the window opens on a screen whose available area is `available`: 1400 × 850 where
    /// that area holds it with its frame, else as large as the area lets it be, placed inside.
    /// The frame is estimated (the window has none before it is shown).
    [[nodiscard]] static QRect fitted_geometry(const QRect& available);

    /// Full path of a data file shipped beside the program (the window icon).
    [[nodiscard]] static std::filesystem::path resource_path(const std::string& name);

    /// What a background sign-in hands back: the service's answer as read, or why there is none.
    struct SignInOutcome
    {
        std::optional<std::variant<SignIn, AnswerFault>> reading;
        std::string failure;
    };

private:
    void set_icon();
    void finish_sign_in(unsigned ticket, const SignInOutcome& outcome);
    void accept_sign_in(const SignIn& accepted);
    void set_login_busy(bool busy);
    /// Puts the focus in the password field with its text selected, after a failed sign-in.
    void select_password();
    void mark_active_page(bool devices_active);
    void clear_content_area();
    // The pages' bodies (devices_page.cpp, logs_page.cpp).
    void fill_devices_page();
    void fill_logs_page();
    // Shows the loading line in `container` and sends the page's request on the executor. On
    // the interface thread, unless the operator has moved on, the answer goes to `list`; a
    // failure to get or list it goes to `fail`.
    void request_page(QWidget* container,
                      std::function<Listing(const APIService&, const std::string&)> ask,
                      std::function<void(const Listing&)> list, void (*fail)(const std::string&));
    // Where the window's syncs run: the executor, or a runner a test installed.
    void start_sync(std::function<void()> work);
    // The cards' part that follows the syncs (devices_page.cpp).
    void mark_card_syncs(const std::vector<long long>& device_ids);
    [[nodiscard]] std::vector<long long> shown_device_ids() const;

    // What the window works with: its data folder, scheduler and the rest.
    const RunContext context_;
    // Syncs started from this window and still running, per device id.
    std::map<long long, int> card_syncs_;
    // Devices with an action of their card's menu running.
    std::set<long long> card_actions_;
    // The sign-in whose answer is awaited; a later number makes an earlier answer stale.
    unsigned sign_in_ticket_ = 0;
    bool signing_in_ = false;
    // The page shown; a later number (another page, Logout) makes an earlier answer stale.
    unsigned page_ticket_ = 0;
    QPointer<QWidget> page_container_;
    QPointer<QWidget> page_loading_;
    // The devices page while it is shown.
    QPointer<DevicesPage> devices_page_;
    // Declared last, so destroyed first: its work ends while the rest of the window still exists.
    std::unique_ptr<WindowExecutor> executor_;
};

} // namespace velkora
