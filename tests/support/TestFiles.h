/*
 * ReadAll hands back a file's bytes, and an empty array when it cannot be opened; WriteAll
 * replaces a file's content, and a failed assertion there ends WriteAll but not the calling test.
 */
#pragma once
// Whole-file reads and writes for the tests.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <gtest/gtest.h>

namespace qltest {

inline QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void WriteAll(const QString& path, const QByteArray& b) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(b), b.size());
    ASSERT_TRUE(f.flush());
}

}  // namespace qltest
