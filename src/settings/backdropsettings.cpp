#include "backdropsettings.h"

#include "settingsstore.h"

#include <QRegularExpression>
#include <optional>

BackdropSettings Settings;

namespace {

const QString Application = QStringLiteral("Moodbackdrop");
const QString Section = QStringLiteral("Settings");

// Only plain decimal text is a stored integer: no sign but a leading '-', no spaces.
std::optional<int32_t> parseInteger(const std::optional<QString> &text)
{
    static const QRegularExpression decimal(QStringLiteral("\\A-?[0-9]+\\z"));
    if (!text || !decimal.match(*text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const int value = text->toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

} // namespace

void LoadSettings()
{
    const QHash<QString, QString> stored = Platform::readStoreSection(Application, Section);
    auto read = [&stored](const QString &key) -> std::optional<QString> {
        const auto found = stored.find(key);
        return found == stored.end() ? std::nullopt : std::optional<QString>(*found);
    };
    Settings.FileName = read(QStringLiteral("FileName")).value_or(QString());

    const auto colour = parseInteger(read(QStringLiteral("BackColor")));
    Settings.BackColor = colour && *colour >= 0 && *colour <= 0xFFFFFF ? *colour : 0;

    // Any integer is a valid mode: everything but 0 stretches.
    Settings.DrawMode = parseInteger(read(QStringLiteral("DrawMode"))).value_or(0);
}

SaveResult SaveSettings()
{
    return Platform::writeStoreValues(
            Application, Section,
            { { QStringLiteral("FileName"), Settings.FileName },
              { QStringLiteral("BackColor"), QString::number(Settings.BackColor) },
              { QStringLiteral("DrawMode"), QString::number(Settings.DrawMode) } });
}

int32_t PackColour(int red, int green, int blue)
{
    return red + 256 * green + 65536 * blue;
}

Rgb UnpackColour(int32_t colour)
{
    // C++ division truncates toward zero and % takes the dividend's sign, as the packed form asks.
    return { colour % 256, (colour / 256) % 256, (colour / 65536) % 256 };
}
