/*
 * Points descriptor 2 at a temporary file, and in Finish() puts the saved descriptor back and
 * reads the file.
 */
#include "support/stderrcapture.h"

#include <cstdio>
#include <unistd.h>

StderrCapture::StderrCapture()
{
    if (!m_file.open())
        qFatal("cannot create a file for stderr");
    std::fflush(stderr);
    m_saved = ::dup(2);
    ::dup2(m_file.handle(), 2);
}

StderrCapture::~StderrCapture()
{
    Finish();
}

QByteArray StderrCapture::Finish()
{
    if (!m_finished) {
        std::fflush(stderr);
        ::dup2(m_saved, 2);
        ::close(m_saved);
        m_finished = true;
        // Writing through descriptor 2 moved the shared file offset to the end.
        m_file.seek(0);
        m_text = m_file.readAll();
    }
    return m_text;
}
