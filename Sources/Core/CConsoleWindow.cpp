/*
 * Keeps the latest diagnostic lines in a list behind one mutex, which writers, readers and restart
 * take in turn, while the console's own thread just waits to be stopped.
 */
#include "Core/CConsoleWindow.h"

namespace zel {

CConsoleWindow::CConsoleWindow(bool flagValue) : CThread(CString("console")), flag(flagValue) {}

// The thread is stopped before the lines and the mutex go: its body takes the mutex.
CConsoleWindow::~CConsoleWindow()
{
    stop();
    mutex.lock();
    lines.clear();
    mutex.unlock();
    mutex.destroy();
}

void CConsoleWindow::restart()
{
    mutex.lock();
    lines.clear();
    mutex.unlock();
}

void CConsoleWindow::write(const char* text)
{
    mutex.lock();
    lines.add(CString(text != nullptr ? text : ""));
    if (lines.getCount() > maxLines)
        lines.removeAt(0);
    mutex.unlock();
}

CError* CConsoleWindow::run()
{
    mutex.lock();
    mutex.unlock();
    while (waitForSignal()) {
    }
    return nullptr;
}

int32_t CConsoleWindow::getLineCount()
{
    mutex.lock();
    const int32_t n = lines.getCount();
    mutex.unlock();
    return n;
}

CString CConsoleWindow::getLine(int32_t i)
{
    mutex.lock();
    // An index out of range gives an empty string, as a restart may have emptied the list since
    // the caller read the count.
    CString line = i >= 0 && i < lines.getCount() ? *lines[i] : CString();
    mutex.unlock();
    return line;
}

} // namespace zel
