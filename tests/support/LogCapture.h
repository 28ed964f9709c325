#pragma once
// What one logging category says while a test watches. The capture installs a message handler
// that keeps that category's messages (all others go on to the handler it replaced) and, when
// asked, switches the category's debug messages on for its lifetime. One capture at a time.

#include <QLoggingCategory>
#include <QMutex>
#include <QtGlobal>
#include <string>
#include <vector>

struct TLogLine {
    QtMsgType Type;
    std::string Text;
};

class TLogCapture {
  public:
    enum class TDebug { Off, On };

    explicit TLogCapture(std::string category, TDebug debug = TDebug::Off);
    ~TLogCapture();
    TLogCapture(const TLogCapture&) = delete;
    TLogCapture& operator=(const TLogCapture&) = delete;

    std::vector<TLogLine> Lines() const;
    // The texts alone, in the order they came.
    std::vector<std::string> Texts() const;

  private:
    static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& text);
    static void Filter(QLoggingCategory* category);

    const std::string FCategory;
    const bool FWithDebug;
    mutable QMutex FMutex;
    std::vector<TLogLine> FLines;
    QtMessageHandler FPreviousHandler = nullptr;
    QLoggingCategory::CategoryFilter FPreviousFilter = nullptr;

    static inline TLogCapture* Current = nullptr;
};
