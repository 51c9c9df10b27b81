/*
 * Main application window: a sign-in page, then a dashboard that switches between the devices page
 * and the activity logs page. Sign-in, page listings, syncs, terminal searches and card actions
 * run in the background on an executor or an installed background runner. Each posts its result
 * back with on_interface_thread, which drops it if the window is gone. Tickets bumped on each new
 * sign-in or page switch make late results from an earlier one be ignored. Replaced pages are
 * hidden at once and deleted once the current signal handler has returned.
 */
#include "main/app/attendance_app.h"

#include "api_service/api_service.h"
#include "api_service/service_documents.h"
#include "common/background_runner.h"
#include "common/diagnostics.h"
#include "common/error.h"
#include "common/message_boxes.h"
#include "keep_watch/keep_watch.h"
#include "main/app/devices_page.h"
#include "main/app/find_terminals_window.h"
#include "main/app/keep_watch_control.h"
#include "main/app/page_parts.h"
#include "main/config_file.h"
#include "main/health_texts.h"
#include "platform/app_identity.h"
#include "platform/executable.h"
#include "sync_attendance/found_terminals.h"
#include "sync_attendance/sync_attendance.h"
#include "ui_components/theme.h"

#include <QCoreApplication>
#include <QIcon>
#include <QImageReader>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <functional>
#include <variant>

namespace velkora {
namespace {

// The size the window opens at when the screen has room for it.
constexpr int window_width = 1400;
constexpr int window_height = 850;
constexpr int minimum_window_width = 640;
constexpr int minimum_window_height = 480;
// Room for the frame and the title bar the window system adds around the window.
constexpr QMargins frame_allowance(8, 38, 8, 8);

// Runs `step` on the interface thread with the window, if the window still exists by then.
// Callable from any thread; the caller touches no widget.
void on_interface_thread(const QPointer<AttendanceApp>& window,
                         std::function<void(AttendanceApp&)> step)
{
    // Without an application object there is no event loop to post to, and the step is dropped.
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) {
        return;
    }
    // Posted to the application object, so the step runs in the application object's thread (the
    // interface thread) once control is back in its event loop. The QPointer is checked there
    // because it becomes null when the window is deleted.
    QMetaObject::invokeMethod(
        application,
        [window, step = std::move(step)] {
            if (window) {
                step(*window);
            }
        },
        Qt::QueuedConnection);
}

// What a background sync calls when it ends: it posts the end to the interface thread, where
// the window (if it still exists) updates the cards.
// A sync the operator started here may look for a terminal that moved: the operator is there.
RunContext manual_sync_context(const RunContext& context)
{
    // The copy differs only in this flag, so scheduled runs keep the caller's setting.
    RunContext manual = context;
    manual.look_for_moved_terminals = true;
    return manual;
}

std::function<void()> sync_end_notice(AttendanceApp* app, std::vector<long long> ids)
{
    // The notice holds only a QPointer, so it is safe to call after the window has closed, and the
    // cards are updated only if the window still exists.
    return [window = QPointer<AttendanceApp>(app), ids = std::move(ids)] {
        on_interface_thread(window, [ids](AttendanceApp& still) { still.finish_card_syncs(ids); });
    };
}

// Takes `widget` out of its parent's layout and sight at once and deletes it once control is
// back in the event loop: the widget may be the sender of the signal being handled right now.
// It keeps its parent until then: a styled widget that changes parent is styled anew with all
// it holds, which for a page of cards takes longer than building them.
void discard_widget(QWidget* widget)
{
    widget->hide();
    // The widget must have a parent widget: parentWidget is dereferenced without a check.
    if (QLayout* holder = widget->parentWidget()->layout(); holder != nullptr) {
        holder->removeWidget(widget);
    }
    widget->deleteLater();
}

} // namespace

AttendanceApp::AttendanceApp(RunContext context)
    : context_(std::move(context)), executor_(std::make_unique<WindowExecutor>())
{
    setObjectName(QStringLiteral("AttendanceApp"));
    platform::set_app_identity("velkora.attendance.system.v1");
    setWindowTitle(QStringLiteral("Velkora - Attendance System"));
    // Below this the pages' controls no longer fit beside the sidebar.
    setMinimumSize(minimum_window_width, minimum_window_height);
    if (const QScreen* opened_on = screen(); opened_on != nullptr) {
        const QRect fitted = fitted_geometry(opened_on->availableGeometry());
        resize(fitted.size());
        // The window is moved only when the screen forced a smaller size. A full-size window is
        // left where the window system puts it.
        if (fitted.size() != QSize(window_width, window_height)) {
            move(fitted.topLeft());
        }
    } else {
        resize(window_width, window_height);
    }
    set_icon();
    // Starts signed out: empty token, no user name.
    auth_token.set({});
    logged_in_user.clear();
    load_theme_preference();

    // Every page is added into this margin-free layout, and clear_screen empties it.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    show_login_page();
}

AttendanceApp::~AttendanceApp() = default;

bool AttendanceApp::page_loading() const
{
    return !page_loading_.isNull();
}

bool AttendanceApp::background_work_running() const
{
    // True while at least one executor task has not finished.
    return executor_->running() > 0;
}

void AttendanceApp::set_icon()
{
    // A missing or unreadable icon only writes a diagnostic line, and the window keeps the default
    // icon.
    try {
        const QString path = QString::fromStdString(resource_path("fav.ico").string());
        QImageReader reader(path);
        if (!reader.canRead()) {
            throw Error("cannot read " + path.toStdString() + ": " +
                        reader.errorString().toStdString());
        }
        setWindowIcon(QIcon(path));
    } catch (const std::exception& e) {
        diagnostic_line(std::string("Error setting icon: ") + e.what());
    }
}

QRect AttendanceApp::fitted_geometry(const QRect& available)
{
    // Example: an available area of 1366×768 at the origin leaves a room of 1350×722 starting at
    // (8,38). The size becomes min(1400,1350)×min(850,722) = 1350×722, centred in the room at
    // (8,38). expandedTo keeps at least 1×1 on a very small screen.
    const QRect room = available.marginsRemoved(frame_allowance);
    const QSize size =
        QSize(window_width, window_height).boundedTo(room.size()).expandedTo(QSize(1, 1));
    QRect placed(QPoint(0, 0), size);
    placed.moveCenter(room.center());
    return placed;
}

std::filesystem::path AttendanceApp::resource_path(const std::string& name)
{
    return platform::executable_dir() / name;
}

void AttendanceApp::clear_screen()
{
    // Bumping the page ticket makes listings still in flight drop their results when they arrive.
    ++page_ticket_;
    page_container_ = nullptr;
    page_loading_ = nullptr;
    devices_page_ = nullptr;
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        discard_widget(child);
    }
}

void AttendanceApp::show_login_page()
{
    clear_screen();
    // A sign-in still in flight is ignored when it ends, because its ticket no longer matches.
    ++sign_in_ticket_;
    signing_in_ = false;
    login_ui = new ui::LoginView(this, [this] { perform_login(); });
    layout()->addWidget(login_ui);
}

void AttendanceApp::perform_login()
{
    // Stops a second press from starting another request while one is running.
    if (!login_ui || signing_in_) {
        return;
    }
    const std::string email = login_ui->username_entry->text().toStdString();
    const std::string password = login_ui->password_entry->text().toStdString();
    if (email.empty() || password.empty()) {
        message_boxes()->show(MessageKind::warning, "Warning",
                              "Please enter both username and password");
        return;
    }
    set_login_busy(true);
    // Draw the busy button before the request leaves.
    login_ui->login_btn->repaint();
    try {
        // The session's client: config.json may point elsewhere since the last sign-in.
        api_service = std::make_shared<const APIService>(config::read_service_location(context_));
    } catch (const std::exception& e) {
        message_boxes()->show(MessageKind::error, "Exception", e.what());
        set_login_busy(false);
        return;
    }
    signing_in_ = true;
    const unsigned ticket = ++sign_in_ticket_;
    executor_->start(
        [service = api_service, email, password, ticket, window = QPointer<AttendanceApp>(this)] {
            SignInOutcome outcome;
            try {
                // Request failures become failure text. A reply the service answered, even with a
                // refusal, arrives as reading.
                outcome.reading = read_sign_in(service->login(email, password));
            } catch (const std::exception& e) {
                outcome.failure = e.what();
            }
            on_interface_thread(window, [ticket, outcome = std::move(outcome)](AttendanceApp& app) {
                app.finish_sign_in(ticket, outcome);
            });
        });
}

void AttendanceApp::finish_sign_in(unsigned ticket, const SignInOutcome& outcome)
{
    // Results of an earlier attempt, or of one started before the login page was shown again, are
    // discarded.
    if (ticket != sign_in_ticket_) {
        return;
    }
    signing_in_ = false;
    if (!login_ui) {
        return;
    }
    if (!outcome.reading) {
        message_boxes()->show(MessageKind::error, "Exception", outcome.failure);
        set_login_busy(false);
        select_password();
        return;
    }
    // A refusal by the service is shown as an "Error"; any other fault in the answer is shown as
    // an "Exception".
    if (const auto* fault = std::get_if<AnswerFault>(&*outcome.reading)) {
        const bool refused = fault->kind == AnswerFault::Kind::refused;
        message_boxes()->show(MessageKind::error, refused ? "Error" : "Exception", fault->text);
        set_login_busy(false);
        select_password();
        return;
    }
    accept_sign_in(std::get<SignIn>(*outcome.reading));
}

void AttendanceApp::select_password()
{
    // Ready for retyping: the whole password selected.
    login_ui->password_entry->setFocus(Qt::OtherFocusReason);
    login_ui->password_entry->selectAll();
}

void AttendanceApp::accept_sign_in(const SignIn& accepted)
{
    message_boxes()->show(MessageKind::information, "Success", accepted.message);
    // The token goes into the session and the configuration before the dashboard is built.
    auth_token.set(accepted.token);
    save_token_to_config(accepted.token);
    logged_in_user = accepted.name;
    show_dashboard();
}

void AttendanceApp::set_login_busy(bool busy)
{
    if (!login_ui) {
        return;
    }
    QPushButton* button = login_ui->login_btn;
    button->setEnabled(!busy);
    button->setText(busy ? QStringLiteral("Signing in...") : QStringLiteral("Sign In"));
    ui::set_role(button, ui::ColourRole::bg, busy ? ui::palette::busy_button : ui::palette::accent);
}

void AttendanceApp::show_dashboard()
{
    clear_screen();
    dash = new ui::DashboardView(
        this, QString::fromStdString(logged_in_user),
        [this] {
            show_login_page();
            login_ui->username_entry->setFocus(Qt::OtherFocusReason);
        },
        [this] { perform_sync(); }, [this] { show_devices_page(); }, [this] { show_logs_page(); },
        [this](const QString& mode) { save_theme_preference(mode); });
    (void)add_find_moved_switch(dash, context_);
    layout()->addWidget(dash);
    // The panel exists only once the dashboard is built, so it is wired up after the dashboard is
    // created.
    attach_keep_watch(*dash->keep_watch_panel, context_);
    show_devices_page();
}

void AttendanceApp::show_devices_page()
{
    if (!dash) {
        return;
    }
    dash->page_title->setText(QStringLiteral("🖥️ Devices"));
    // Switching pages invalidates the previous page's listing still in flight.
    ++page_ticket_;
    mark_active_page(true);
    clear_content_area();
    fill_devices_page();
}

void AttendanceApp::show_logs_page()
{
    if (!dash) {
        return;
    }
    dash->page_title->setText(QStringLiteral("📋 Activity Logs"));
    ++page_ticket_;
    mark_active_page(false);
    clear_content_area();
    fill_logs_page();
}

void AttendanceApp::mark_active_page(bool devices_active)
{
    const auto style_nav = [](QPushButton* button, bool active) {
        ui::set_role(button, ui::ColourRole::bg,
                     active ? ui::palette::accent : ui::Shade::transparent);
        ui::set_role(button, ui::ColourRole::border,
                     active ? ui::Shade::no_border : ui::palette::outline);
        ui::set_role(button, ui::ColourRole::fg,
                     active ? ui::palette::on_accent : ui::palette::text_primary);
        // Its text stays readable under the pointer.
        ui::set_role(button, ui::ColourRole::hover_bg,
                     active ? ui::palette::accent_hover : ui::palette::soft_fill);
    };
    if (devices_active) {
        // Only the devices state sets this button's text. The logs state leaves the text as it
        // was.
        dash->settings_btn->setText(QStringLiteral("  🖥️  Devices"));
    }
    style_nav(dash->settings_btn, devices_active);
    style_nav(dash->logs_btn, !devices_active);
}

void AttendanceApp::clear_content_area()
{
    // Forgets the devices page before its widget is discarded, so no later call reaches it.
    devices_page_ = nullptr;
    for (QWidget* child : dash->content_area->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        discard_widget(child);
    }
}

void AttendanceApp::perform_single_sync(const DeviceRecord& device)
{
    message_boxes()->show(MessageKind::information, "Sync Started",
                          "Synchronization started for " + device.name);
    std::vector<long long> ids;
    // A device without an id is synced but shows no card as busy.
    if (device.id) {
        ids.push_back(*device.id);
    }
    mark_card_syncs(ids);
    // The work captures copies of the service pointer and the token, so it does not read the
    // window's members while it runs in the background.
    start_sync([context = manual_sync_context(context_), service = api_service, token = auth_token,
                device, end = sync_end_notice(this, ids)] {
        run_single_sync(context, signed_in_service(service), token, device);
        end();
    });
}

void AttendanceApp::perform_find_terminals()
{
    // With no devices page shown, the search runs with an empty device list.
    const std::vector<DeviceRecord> devices =
        devices_page_ ? devices_page_->devices() : std::vector<DeviceRecord>{};
    auto* dialog = new FindTerminalsDialog(this);
    // The dialog deletes itself on close, and the background work holds only a QPointer, so a
    // report for a dialog that was closed is dropped.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    start_sync([context = context_, devices, dialog = QPointer<FindTerminalsDialog>(dialog),
                window = QPointer<AttendanceApp>(this)] {
        std::string report;
        try {
            const auto known = search::known_terminals(context, devices);
            std::vector<search::KnownTerminal> left_out;
            // Terminals outside private or loopback networks come back in left_out and are only
            // named in the report.
            const auto networks = search::networks_of(known, &left_out);
            report = networks.empty() ? "No terminal of the account is on a private or loopback "
                                        "network: nothing was looked at.\n"
                                      : search::look_report(context, networks, known);
            for (const search::KnownTerminal& terminal : left_out) {
                report += "Terminal #" + std::to_string(terminal.id) + " (" +
                          search::shown_text(terminal.address) +
                          ") is not on a private or loopback network: its network is not "
                          "looked at.\n";
            }
        } catch (const std::exception& e) {
            report = std::string("The look failed: ") + e.what();
        }
        on_interface_thread(window, [dialog, report](AttendanceApp&) {
            if (dialog) {
                dialog->show_report(QString::fromStdString(report));
            }
        });
    });
}

void AttendanceApp::perform_sync()
{
    message_boxes()->show(MessageKind::information, "Sync Started",
                          "Synchronization process started in background.\n"
                          "Check activity logs for updates.");
    const std::vector<long long> ids = shown_device_ids();
    mark_card_syncs(ids);
    start_sync([context = manual_sync_context(context_), service = api_service, token = auth_token,
                end = sync_end_notice(this, ids)] {
        run_sync_process(context, signed_in_service(service), token);
        end();
    });
}

void AttendanceApp::perform_card_action(const DeviceRecord& device, CardAction action)
{
    if (!device.id) {
        return;
    }
    const long long id = *device.id;
    const std::string terminal =
        device.address.value_or("") + ":" + std::to_string(device.port.value_or(0));
    card_actions_.insert(id);
    if (devices_page_) {
        devices_page_->show_busy({id});
    }
    start_sync([service = api_service, token = auth_token, id, terminal, action = std::move(action),
                window = QPointer<AttendanceApp>(this)] {
        CardActionOutcome outcome;
        outcome.folder = action.folder;
        try {
            // ok is set only when work returns. An exception keeps its text, with any advice
            // appended after a blank line.
            outcome.text = action.work(signed_in_service(service), token.get());
            outcome.ok = true;
        } catch (const std::exception& e) {
            outcome.text = e.what();
            if (const std::string advice = failure_advice(outcome.text, terminal);
                !advice.empty()) {
                outcome.text += "\n\n" + advice;
            }
        } catch (...) {
            outcome.text = "unknown error";
        }
        on_interface_thread(window, [id, title = action.title, outcome](AttendanceApp& app) {
            app.finish_card_action(id, title, outcome);
        });
    });
}

void AttendanceApp::start_sync(std::function<void()> work)
{
    if (const auto runner = installed_background_runner()) {
        // An installed runner takes the work wrapped by guarded. Otherwise the window's own
        // executor runs it.
        runner->start(guarded(std::move(work)));
    } else {
        executor_->start(std::move(work));
    }
}

void AttendanceApp::request_page(QWidget* container,
                                 std::function<Listing(const APIService&, const std::string&)> ask,
                                 std::function<void(const Listing&)> list,
                                 void (*fail)(const std::string&))
{
    // The container and its loading line are recorded, so a late result can tell whether its page
    // is still shown.
    page_container_ = container;
    page_loading_ = pages::add_loading_line(container);
    executor_->start([service = api_service, token = auth_token.get(), ask = std::move(ask),
                      list = std::move(list), fail, ticket = page_ticket_,
                      window = QPointer<AttendanceApp>(this)] {
        Listing listing;
        std::optional<std::string> failure;
        try {
            listing = ask(signed_in_service(service), token);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        on_interface_thread(window, [=](AttendanceApp& app) {
            // A result for an earlier page, or for a container that no longer exists, is dropped.
            if (ticket != app.page_ticket_ || !app.page_container_) {
                return;
            }
            // Deleting the loading line clears the page_loading_ pointer, so page_loading() turns
            // false.
            delete app.page_loading_;
            if (failure) {
                fail(*failure);
                return;
            }
            // Errors while building the listing are shown the same way as failures of the request.
            try {
                list(listing);
            } catch (const std::exception& e) {
                fail(e.what());
            }
        });
    });
}

void AttendanceApp::run_single_sync(const RunContext& context, const APIService& service,
                                    const SessionToken& token, const DeviceRecord& device)
{
    velkora::run_sync_process(context, service, token.get(), device);
}

void AttendanceApp::run_sync_process(const RunContext& context, const APIService& service,
                                     const SessionToken& token)
{
    // The parallelism is read from the configuration each time a full sync runs.
    velkora::run_sync_process(context, service, token.get(),
                              config::read_sync_parallelism(context));
}

const APIService& AttendanceApp::signed_in_service(const std::shared_ptr<const APIService>& service)
{
    // Background work that runs before any sign-in fails with this error instead of dereferencing
    // a null pointer.
    if (!service) {
        throw Error("nobody has signed in: there is no service to ask");
    }
    return *service;
}

std::string AttendanceApp::get_task_name(const Json& device_id)
{
    return velkora::get_task_name(device_id);
}

bool AttendanceApp::is_device_task_scheduled(const RunContext& context, const Json& device_id)
{
    return velkora::is_device_task_scheduled(context, device_id);
}

void AttendanceApp::toggle_device_task(const RunContext& context, const DeviceRecord& device,
                                       SwitchValue& var)
{
    velkora::toggle_device_task(context, device, var);
    // After the switch has been toggled, its new value is passed on to
    // watch::note_auto_sync_switch for this device.
    if (device.id) {
        // Switched off on purpose: the watcher is not to miss its task.
        watch::note_auto_sync_switch(context, *device.id, var.get());
    }
}

void AttendanceApp::load_theme_preference()
{
    ui::set_appearance_mode(QString::fromStdString(config::load_theme_preference(context_)));
}

void AttendanceApp::save_theme_preference(const QString& mode)
{
    config::save_theme_preference(context_, mode.toStdString());
}

void AttendanceApp::save_token_to_config(const std::string& token)
{
    config::save_token_to_config(context_, token);
}

void AttendanceApp::update_config_file(const std::string& key, const Json& value)
{
    config::update_config_file(context_, key, value);
}

} // namespace velkora
