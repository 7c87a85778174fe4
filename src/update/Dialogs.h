#pragma once

#include <QString>

// The modal messages the commands show. The window implements it with real message boxes
// (shown on the GUI thread even when a worker asks); tests record the calls instead.
class Dialogs
{
public:
    virtual ~Dialogs() = default;
    // Plain message dialog: caption "Varelo", no icon, OK.
    virtual void plainMessage(const QString &text) = 0;
    virtual void warning(const QString &caption, const QString &text) = 0;     // exclamation icon
    virtual void error(const QString &caption, const QString &text) = 0;       // stop icon
    virtual void information(const QString &caption, const QString &text) = 0; // information icon
    virtual bool question(const QString &caption, const QString &text) = 0;    // Yes / No
    // The standard error report: caption "Varelo", error icon, text after errorReportText().
    virtual void errorReport(const QString &text) = 0;
};

// The standard error report's text: a full stop is added when the last character's code is
// above that of the full stop.
inline QString errorReportText(const QString &text)
{
    if (!text.isEmpty() && text.back().unicode() > u'.')
        return text + QLatin1Char('.');
    return text;
}
