#pragma once

#include <QString>

#include <functional>

namespace update {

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

    // A question or warning that matters only while stillMatters() holds (one about a running
    // update, say): the box closes by itself once it no longer does, and the question then
    // answers no. Without a screen there is nothing to close, so they default to the plain ones.
    virtual bool questionWhile(const QString &caption, const QString &text, const std::function<bool()> &stillMatters)
    {
        return stillMatters() && question(caption, text);
    }
    virtual void warningWhile(const QString &caption, const QString &text, const std::function<bool()> &stillMatters)
    {
        if (stillMatters())
            warning(caption, text);
    }
};

// The standard error report's text: a full stop is added when the last character's code is
// above that of the full stop.
inline QString errorReportText(const QString &text)
{
    if (!text.isEmpty() && text.back().unicode() > u'.')
        return text + QLatin1Char('.');
    return text;
}

} // namespace update
