#include "LogCapture.h"

#include <cstdio>
#include <cstdlib>

TLogCapture::TLogCapture(std::string category, TDebug debug)
    : FCategory(std::move(category)), FWithDebug(debug == TDebug::On) {
    if (Current != nullptr) {
        std::fputs("TLogCapture: only one capture at a time\n", stderr);
        std::abort();
    }
    Current = this;
    FPreviousHandler = qInstallMessageHandler(&TLogCapture::Handle);
    // Installing a filter runs it over every category there is, so debug is on from here.
    FPreviousFilter = QLoggingCategory::installFilter(&TLogCapture::Filter);
}

TLogCapture::~TLogCapture() {
    // The previous filter decides again for every category: debug is back to what it was.
    QLoggingCategory::installFilter(FPreviousFilter);
    qInstallMessageHandler(FPreviousHandler);
    Current = nullptr;
}

std::vector<TLogLine> TLogCapture::Lines() const {
    const QMutexLocker lock(&FMutex);
    return FLines;
}

std::vector<std::string> TLogCapture::Texts() const {
    std::vector<std::string> texts;
    for (const TLogLine& line : Lines()) {
        texts.push_back(line.Text);
    }
    return texts;
}

void TLogCapture::Handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    TLogCapture* capture = Current;
    if (capture != nullptr && context.category != nullptr &&
        capture->FCategory == context.category) {
        const QMutexLocker lock(&capture->FMutex);
        capture->FLines.push_back({type, text.toStdString()});
        return;
    }
    if (capture != nullptr && capture->FPreviousHandler != nullptr) {
        capture->FPreviousHandler(type, context, text);
    } else {
        // What Qt's own handler would print (qt_message_output would come back here).
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
    }
}

void TLogCapture::Filter(QLoggingCategory* category) {
    TLogCapture* capture = Current;
    if (capture != nullptr && capture->FPreviousFilter != nullptr) {
        capture->FPreviousFilter(category);
    }
    if (capture != nullptr && capture->FWithDebug &&
        capture->FCategory == category->categoryName()) {
        category->setEnabled(QtDebugMsg, true);
    }
}
