#pragma once
// Points HOME and the XDG folders at a fresh temporary folder for the lifetime of the object.
#include <QDir>
#include <QTemporaryDir>
#include <cstdlib>

namespace qltest {

class TempHome {
public:
    TempHome() {
        root_ = dir_.path();
        setenv("HOME", root_.toLocal8Bit().constData(), 1);
        setenv("XDG_DOCUMENTS_DIR", (root_ + "/Documents").toLocal8Bit().constData(), 1);
        setenv("XDG_DATA_HOME", (root_ + "/data").toLocal8Bit().constData(), 1);
        setenv("XDG_CONFIG_HOME", (root_ + "/config").toLocal8Bit().constData(), 1);
    }
    QString path() const { return root_; }
    QString documents() const { return root_ + "/Documents"; }
    QString appData() const { return root_ + "/data"; }

private:
    QTemporaryDir dir_;
    QString root_;
};

}  // namespace qltest
