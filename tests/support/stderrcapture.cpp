#include "stderrcapture.h"

#include <cstdio>
#include <unistd.h>

StderrCapture::StderrCapture()
{
    if (!file_.open())
        qFatal("cannot create a file for stderr");
    std::fflush(stderr);
    saved_ = ::dup(2);
    ::dup2(file_.handle(), 2);
}

StderrCapture::~StderrCapture()
{
    finish();
}

QByteArray StderrCapture::finish()
{
    if (!finished_) {
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        finished_ = true;
        file_.seek(0);
        text_ = file_.readAll();
    }
    return text_;
}
