#include "xsession.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>

#include <xcb/xtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// Generous: they only run out when something is broken, and a loaded machine is slow to start X.
constexpr int StartBound = 20000;
constexpr int StopBound = 3000;
constexpr int InputBound = 10000;

struct Command
{
    QString program;
    QStringList arguments;
};

Command windowManagerCommand(WindowManager manager)
{
    switch (manager) {
    case WindowManager::None:
        return {};
    case WindowManager::Openbox:
        return { QStringLiteral("openbox"), { QStringLiteral("--sm-disable") } };
    case WindowManager::Xfwm4:
        return { QStringLiteral("xfwm4"), { QStringLiteral("--compositor=off"), QStringLiteral("--sm-client-disable") } };
    case WindowManager::Fluxbox:
        return { QStringLiteral("fluxbox"), {} };
    case WindowManager::IceWM:
        return { QStringLiteral("icewm"), {} };
    }
    return {};
}

template<typename Reply>
using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

template<typename Reply>
ReplyPtr<Reply> own(Reply *reply)
{
    return ReplyPtr<Reply>(reply, &std::free);
}

} // namespace

bool waitUntil(const std::function<bool()> &condition, int boundMs)
{
    const QDeadlineTimer deadline(boundMs, Qt::PreciseTimer);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        // QProcess learns about output and exits through the event loop.
        QCoreApplication::processEvents();
        QThread::msleep(1);
    }
    return true;
}

bool holdsFor(const std::function<bool()> &condition, int durationMs)
{
    const QDeadlineTimer deadline(durationMs, Qt::PreciseTimer);
    do {
        if (!condition())
            return false;
        QCoreApplication::processEvents();
        QThread::msleep(1);
    } while (!deadline.hasExpired());
    return condition();
}

XSession::XSession(WindowManager windowManager)
    : m_windowManager(windowManager)
{
}

XSession::~XSession()
{
    stopProgram();
    endProcess(m_manager);
    if (m_connection)
        xcb_disconnect(m_connection);
    endProcess(m_server);
}

bool XSession::start()
{
    if (!m_sessionHome.isValid()) {
        m_error = QStringLiteral("no temporary folder: %1").arg(m_sessionHome.errorString());
        return false;
    }
    return startServer() && startWindowManager();
}

std::unique_ptr<QProcess> XSession::newProcess()
{
    auto process = std::make_unique<QProcess>();
    const pid_t parent = getpid();
    process->setChildProcessModifier([parent] {
        // Dies with the test process even when that is killed and cleans nothing up.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
    });
    return process;
}

void XSession::endProcess(std::unique_ptr<QProcess> &process)
{
    if (!process)
        return;
    if (process->state() != QProcess::NotRunning) {
        process->terminate();
        if (!process->waitForFinished(StopBound)) {
            process->kill();
            process->waitForFinished(StopBound);
        }
    }
    process.reset();
}

bool XSession::startServer()
{
    m_server = newProcess();
    // Xvfb picks a free display itself and writes its number to the given descriptor
    // once it accepts connections: here its standard output.
    m_server->start(QStringLiteral("Xvfb"),
                    { QStringLiteral("-displayfd"), QStringLiteral("1"),
                      QStringLiteral("-screen"), QStringLiteral("0"),
                      QStringLiteral("%1x%2x24").arg(ScreenWidth).arg(ScreenHeight),
                      QStringLiteral("-nolisten"), QStringLiteral("tcp") });
    const bool started = waitUntil([this] {
        return m_server->canReadLine() || m_server->state() == QProcess::NotRunning;
    }, StartBound);
    bool numbered = false;
    const int number = started ? m_server->readLine().trimmed().toInt(&numbered) : -1;
    if (!numbered) {
        m_error = QStringLiteral("Xvfb gave no display: %1 %2")
                          .arg(m_server->errorString(), QString::fromLocal8Bit(m_server->readAllStandardError()));
        return false;
    }
    m_display = QStringLiteral(":%1").arg(number);

    int screen = 0;
    m_connection = xcb_connect(m_display.toLatin1().constData(), &screen);
    if (xcb_connection_has_error(m_connection)) {
        m_error = QStringLiteral("cannot connect to %1").arg(m_display);
        return false;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    for (; screens.rem && screen > 0; --screen)
        xcb_screen_next(&screens);
    m_root = screens.data->root;
    return true;
}

bool XSession::startWindowManager()
{
    const Command command = windowManagerCommand(m_windowManager);
    if (command.program.isEmpty())
        return true;
    if (QStandardPaths::findExecutable(command.program).isEmpty()) {
        m_error = QStringLiteral("%1 is not installed").arg(command.program);
        return false;
    }
    // A home of its own, so that neither the user's settings for it nor ours get involved.
    const QString home = m_sessionHome.path();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    m_manager = newProcess();
    m_manager->setProcessEnvironment(environment);
    m_manager->setStandardOutputFile(QProcess::nullDevice());
    m_manager->setStandardErrorFile(QProcess::nullDevice());
    m_manager->start(command.program, command.arguments);
    const bool runs = waitUntil([this] {
        return windowManagerRuns() || m_manager->state() == QProcess::NotRunning;
    }, StartBound);
    if (!runs || m_manager->state() == QProcess::NotRunning) {
        m_error = QStringLiteral("%1 did not take over the screen").arg(command.program);
        return false;
    }
    if (!waitForManaging()) {
        m_error = QStringLiteral("%1 does not manage new windows").arg(command.program);
        return false;
    }
    return true;
}

bool XSession::waitForManaging()
{
    // Owning the screen is not yet handling requests: openbox can leave a map request
    // that comes during its start-up unread until some later event wakes it. So a probe
    // window is mapped, with a root property touched now and then as that later event,
    // until the manager has taken the probe on; then the probe goes again.
    const xcb_window_t probe = createGameWindow(QRect(0, 0, 10, 10), 0);
    const xcb_atom_t wake = atom("_XSESSION_WAKE");
    int polls = 0;
    const bool managed = waitUntil([&] {
        if (++polls % 100 == 0) {
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_root, wake, XCB_ATOM_CARDINAL, 32, 1, &polls);
            xcb_flush(m_connection);
        }
        return clientListStacking().contains(probe);
    }, StartBound);
    destroyWindow(probe);
    xcb_delete_property(m_connection, m_root, wake);
    return managed && waitUntil([&] { return !clientListStacking().contains(probe); }, StartBound);
}

bool XSession::windowManagerRuns()
{
    // A manager names a window of its own on the root, and that window names itself;
    // a stale property left by a dead manager fails the second test.
    const QList<uint32_t> check = cardinals(m_root, "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW);
    if (check.isEmpty())
        return false;
    const QList<uint32_t> self = cardinals(check.first(), "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW);
    return !self.isEmpty() && self.first() == check.first();
}

xcb_atom_t XSession::atom(const char *name)
{
    auto reply = own(xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, uint16_t(strlen(name)), name), nullptr));
    return reply ? reply->atom : XCB_ATOM_NONE;
}

bool XSession::startProgram(const QString &program, const QString &application,
                            const QByteArray &store, const QStringList &arguments)
{
    stopProgram();
    m_runHome = std::make_unique<QTemporaryDir>();
    if (!m_runHome->isValid()) {
        m_error = QStringLiteral("no temporary folder: %1").arg(m_runHome->errorString());
        return false;
    }
    const QString config = configHome();
    m_storeFile = QStringLiteral("%1/%2/%2.conf").arg(config, application);
    if (!store.isNull()) {
        QDir().mkpath(QFileInfo(m_storeFile).absolutePath());
        QFile file(m_storeFile);
        if (!file.open(QIODevice::WriteOnly) || file.write(store) != store.size()) {
            m_error = QStringLiteral("cannot write %1: %2").arg(m_storeFile, file.errorString());
            return false;
        }
    }
    const QString runtime = m_runHome->filePath(QStringLiteral("runtime"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // Qt's defaults, as users run it: Qt settings of the test's environment (the offscreen
    // platform of the unit tests, another event dispatcher) would change what is tested.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &name : environment.keys())
        if (name.startsWith(QLatin1String("QT_")))
            environment.remove(name);
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("SESSION_MANAGER"));
    m_program = newProcess();
    m_program->setProcessEnvironment(environment);
    m_program->setProcessChannelMode(QProcess::ForwardedChannels);
    m_program->start(program, arguments);
    if (!m_program->waitForStarted(StartBound)) {
        m_error = QStringLiteral("cannot start %1: %2").arg(program, m_program->errorString());
        return false;
    }
    return true;
}

QString XSession::configHome() const
{
    return m_runHome ? m_runHome->filePath(QStringLiteral("config")) : QString();
}

void XSession::stopProgram()
{
    endProcess(m_program);
    m_runHome.reset();
}

QByteArray XSession::property(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, uint32_t longs)
{
    auto reply = own(xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, window, property, type, 0, longs), nullptr));
    if (!reply || reply->type != type)
        return {};
    return QByteArray(static_cast<const char *>(xcb_get_property_value(reply.get())),
                      xcb_get_property_value_length(reply.get()));
}

QList<uint32_t> XSession::cardinals(xcb_window_t window, const char *name, xcb_atom_t type)
{
    const QByteArray value = property(window, atom(name), type);
    QList<uint32_t> result(value.size() / 4);
    if (!result.isEmpty())
        std::memcpy(result.data(), value.constData(), size_t(result.size()) * 4);
    return result;
}

xcb_window_t XSession::findProgramWindow(const QByteArray &wmClass)
{
    const QList<xcb_window_t> windows = programWindows(wmClass);
    return windows.isEmpty() ? XCB_WINDOW_NONE : windows.first();
}

QList<xcb_window_t> XSession::programWindows(const QByteArray &wmClass)
{
    QList<xcb_window_t> found;
    if (!m_program || m_program->state() != QProcess::Running)
        return found;
    const uint32_t pid = uint32_t(m_program->processId());
    // Managers put clients one or two levels below the root; three is plenty.
    QList<xcb_window_t> level { m_root };
    for (int depth = 0; depth < 3 && !level.isEmpty(); ++depth) {
        QList<xcb_window_t> next;
        for (const xcb_window_t parent : level) {
            auto tree = own(xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, parent), nullptr));
            if (!tree)
                continue;
            const xcb_window_t *children = xcb_query_tree_children(tree.get());
            for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
                const xcb_window_t window = children[i];
                next.append(window);
                const QByteArray names = property(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
                if (names.left(names.indexOf('\0')) != wmClass)
                    continue;
                const QList<uint32_t> pids = cardinals(window, "_NET_WM_PID", XCB_ATOM_CARDINAL);
                if (pids.isEmpty() || pids.first() != pid)
                    continue;
                auto attributes = own(xcb_get_window_attributes_reply(
                        m_connection, xcb_get_window_attributes(m_connection, window), nullptr));
                if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE)
                    found.append(window);
            }
        }
        level = next;
    }
    return found;
}

QList<xcb_window_t> XSession::clientListStacking()
{
    return cardinals(m_root, "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW);
}

QList<xcb_window_t> XSession::topLevelStacking()
{
    auto tree = own(xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr));
    if (!tree)
        return {};
    const xcb_window_t *children = xcb_query_tree_children(tree.get());
    return QList<xcb_window_t>(children, children + xcb_query_tree_children_length(tree.get()));
}

xcb_window_t XSession::topLevelOf(xcb_window_t window)
{
    while (window != XCB_WINDOW_NONE) {
        auto tree = own(xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), nullptr));
        if (!tree)
            return XCB_WINDOW_NONE;
        if (tree->parent == m_root)
            return window;
        window = tree->parent;
    }
    return XCB_WINDOW_NONE;
}

bool XSession::isBelow(xcb_window_t lower, xcb_window_t upper)
{
    if (m_windowManager != WindowManager::None) {
        const QList<xcb_window_t> clients = clientListStacking();
        const qsizetype lowerAt = clients.indexOf(lower);
        const qsizetype upperAt = clients.indexOf(upper);
        if (lowerAt < 0 || upperAt < 0 || lowerAt > upperAt)
            return false;
    }
    // The manager's list is what it means to show; the server's stack is what is shown.
    const QList<xcb_window_t> stack = topLevelStacking();
    const qsizetype lowerAt = stack.indexOf(topLevelOf(lower));
    const qsizetype upperAt = stack.indexOf(topLevelOf(upper));
    return lowerAt >= 0 && upperAt >= 0 && lowerAt < upperAt;
}

xcb_window_t XSession::activeWindow()
{
    const QList<uint32_t> active = cardinals(m_root, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW);
    return active.isEmpty() ? XCB_WINDOW_NONE : active.first();
}

xcb_window_t XSession::inputFocus()
{
    auto reply = own(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    return reply ? reply->focus : XCB_WINDOW_NONE;
}

QList<xcb_atom_t> XSession::netWmState(xcb_window_t window)
{
    return cardinals(window, "_NET_WM_STATE", XCB_ATOM_ATOM);
}

WmHints XSession::wmHints(xcb_window_t window)
{
    // flags, input, initial state, ...; bit 0 of flags says whether input is set.
    const QList<uint32_t> fields = cardinals(window, "WM_HINTS", XCB_ATOM_WM_HINTS);
    WmHints hints;
    hints.present = fields.size() >= 2;
    hints.hasInput = hints.present && (fields[0] & 1);
    hints.input = hints.hasInput && fields[1] != 0;
    return hints;
}

QRect XSession::geometry(xcb_window_t window, bool frame)
{
    if (frame)
        window = topLevelOf(window);
    auto size = own(xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr));
    auto place = own(xcb_translate_coordinates_reply(
            m_connection, xcb_translate_coordinates(m_connection, window, m_root, 0, 0), nullptr));
    if (!size || !place)
        return {};
    return QRect(place->dst_x, place->dst_y, size->width, size->height);
}

QImage XSession::grab(const QRect &rect)
{
    auto reply = own(xcb_get_image_reply(
            m_connection,
            xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root, int16_t(rect.x()), int16_t(rect.y()),
                          uint16_t(rect.width()), uint16_t(rect.height()), ~0u),
            nullptr));
    // Xvfb at depth 24 keeps 32-bit pixels 0x00RRGGBB in its own byte order: QImage's RGB32
    // when that is little endian.
    const qsizetype bytes = qsizetype(rect.width()) * rect.height() * 4;
    if (!reply || reply->depth != 24 || xcb_get_image_data_length(reply.get()) != bytes
        || xcb_get_setup(m_connection)->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
        return {};
    QImage image(rect.size(), QImage::Format_RGB32);
    const uint8_t *data = xcb_get_image_data(reply.get());
    for (int y = 0; y < rect.height(); ++y)
        std::memcpy(image.scanLine(y), data + qsizetype(y) * rect.width() * 4, size_t(rect.width()) * 4);
    return image;
}

void XSession::click(QPoint point, int button)
{
    xcb_test_fake_input(m_connection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, m_root,
                        int16_t(point.x()), int16_t(point.y()), 0);
    xcb_test_fake_input(m_connection, XCB_BUTTON_PRESS, uint8_t(button), XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
    xcb_test_fake_input(m_connection, XCB_BUTTON_RELEASE, uint8_t(button), XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
    sync();
    // A window manager may take the press in a synchronous grab (openbox does, to focus and
    // raise) and pass it on later; till then the server holds the pointer's input back, and
    // keys sent meanwhile overtake the click, and later clicks land where the pointer was
    // moved last. The button shows as down until the held-back release has happened.
    waitUntil([this] {
        auto pointer = own(xcb_query_pointer_reply(m_connection, xcb_query_pointer(m_connection, m_root), nullptr));
        return !pointer
                || !(pointer->mask & (XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_2 | XCB_BUTTON_MASK_3
                                      | XCB_BUTTON_MASK_4 | XCB_BUTTON_MASK_5));
    }, InputBound);
}

XSession::Key XSession::keyFor(xcb_keysym_t keysym)
{
    const xcb_setup_t *setup = xcb_get_setup(m_connection);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    auto mapping = own(xcb_get_keyboard_mapping_reply(
            m_connection, xcb_get_keyboard_mapping(m_connection, setup->min_keycode, uint8_t(count)), nullptr));
    if (!mapping)
        return {};
    const xcb_keysym_t *keysyms = xcb_get_keyboard_mapping_keysyms(mapping.get());
    const int perKey = mapping->keysyms_per_keycode;
    // The core protocol's first two columns: the key alone, then with Shift. A key that
    // gives keysym unshifted is preferred anywhere on the keyboard.
    for (int column = 0; column < std::min(perKey, 2); ++column)
        for (int key = 0; key < count; ++key)
            if (keysyms[key * perKey + column] == keysym)
                return { xcb_keycode_t(setup->min_keycode + key), column == 1 };
    return {};
}

bool XSession::pressKey(xcb_keysym_t keysym, const QList<xcb_keysym_t> &held)
{
    constexpr xcb_keysym_t ShiftL = 0xffe1;
    const Key key = keyFor(keysym);
    QList<xcb_keysym_t> modifiers = held;
    if (key.shifted)
        modifiers.append(ShiftL);
    QList<xcb_keycode_t> down;
    for (const xcb_keysym_t modifier : modifiers) {
        const Key modifierKey = keyFor(modifier);
        if (!modifierKey.code)
            return false;
        down.append(modifierKey.code);
    }
    if (!key.code)
        return false;
    for (const xcb_keycode_t code : down)
        xcb_test_fake_input(m_connection, XCB_KEY_PRESS, code, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
    xcb_test_fake_input(m_connection, XCB_KEY_PRESS, key.code, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
    xcb_test_fake_input(m_connection, XCB_KEY_RELEASE, key.code, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
    for (auto code = down.crbegin(); code != down.crend(); ++code)
        xcb_test_fake_input(m_connection, XCB_KEY_RELEASE, *code, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
    sync();
    // As with clicks: a synchronous grab of a key holds the keyboard's input back, and the
    // keys show as down until it has gone on.
    down.append(key.code);
    waitUntil([&] {
        auto keymap = own(xcb_query_keymap_reply(m_connection, xcb_query_keymap(m_connection), nullptr));
        return !keymap || std::none_of(down.cbegin(), down.cend(), [&](xcb_keycode_t code) {
            return keymap->keys[code / 8] & (1 << (code % 8));
        });
    }, InputBound);
    return true;
}

bool XSession::typeText(const QString &text)
{
    for (const QChar character : text) {
        const char16_t code = character.unicode();
        if (code < 0x20 || code == 0x7f || (code > 0x7e && code < 0xa0) || code > 0xff || !pressKey(code))
            return false;
    }
    return true;
}

xcb_window_t XSession::transientFor(xcb_window_t window)
{
    const QList<uint32_t> owner = cardinals(window, "WM_TRANSIENT_FOR", XCB_ATOM_WINDOW);
    return owner.isEmpty() ? XCB_WINDOW_NONE : owner.first();
}

QString XSession::windowName(xcb_window_t window)
{
    return QString::fromUtf8(property(window, atom("_NET_WM_NAME"), atom("UTF8_STRING")));
}

xcb_window_t XSession::createGameWindow(const QRect &rect, uint32_t colour)
{
    const xcb_window_t window = xcb_generate_id(m_connection);
    const uint32_t background[] = { colour };
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, m_root, int16_t(rect.x()), int16_t(rect.y()),
                      uint16_t(rect.width()), uint16_t(rect.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL, background);
    const char name[] = "game";
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        sizeof name - 1, name);
    const char wmClass[] = "game\0Game";
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        sizeof wmClass, wmClass);
    // Input hint True and no WM_TAKE_FOCUS: the manager gives it the focus directly.
    const uint32_t hints[9] = { 1 | 2, 1, 1 }; // InputHint | StateHint, input, NormalState
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32,
                        9, hints);
    // USPosition | USSize: managers place windows where the user asked for them.
    uint32_t sizeHints[18] = { 1 | 2 };
    sizeHints[1] = uint32_t(rect.x());
    sizeHints[2] = uint32_t(rect.y());
    sizeHints[3] = uint32_t(rect.width());
    sizeHints[4] = uint32_t(rect.height());
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS,
                        XCB_ATOM_WM_SIZE_HINTS, 32, 18, sizeHints);
    xcb_map_window(m_connection, window);
    xcb_flush(m_connection);
    return window;
}

void XSession::destroyWindow(xcb_window_t window)
{
    xcb_destroy_window(m_connection, window);
    sync();
}

void XSession::sendRootMessage(xcb_window_t window, const char *type, const std::array<uint32_t, 5> &data)
{
    xcb_client_message_event_t event {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom(type);
    std::copy(data.begin(), data.end(), event.data.data32);
    xcb_send_event(m_connection, 0, m_root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&event));
    xcb_flush(m_connection);
}

void XSession::sync()
{
    free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    dropEvents();
}

void XSession::dropEvents()
{
    // Nothing is selected, but errors of unchecked requests and messages from the manager
    // to our window still queue up.
    while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection))
        free(event);
}
