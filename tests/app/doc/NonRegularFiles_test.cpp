// A FIFO, a device, a folder or an empty file where a picture, a parameter file or the settings
// should be: a message, never a hang or a crash.
#include "app/doc/U_ParamFiles.h"
#include "app/doc/U_PictureFiles.h"
#include "core/U_Settings.h"
#include "tests/support/GuiApplication.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestFiles.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum class Kind { Fifo, DevZeroLink, Folder, Empty };

struct Input {
    const char* name;
    Kind kind;
};

const Input kInputs[] = {
    {"fifo", Kind::Fifo}, {"link to /dev/zero", Kind::DevZeroLink}, {"folder", Kind::Folder}, {"empty file", Kind::Empty}};

void Make(const QString& path, Kind kind) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    switch (kind) {
        case Kind::Fifo: ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); break;
        case Kind::DevZeroLink: ASSERT_TRUE(QFile::link("/dev/zero", path)); break;
        case Kind::Folder: ASSERT_TRUE(QDir().mkpath(path)); break;
        case Kind::Empty: {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            break;
        }
    }
}

// A reader that blocks ends the test program (SIGALRM) instead of hanging the suite.
struct Watchdog {
    Watchdog() { ::alarm(1); }
    ~Watchdog() { ::alarm(0); }
};

struct TTable {
    TParamTable T;
};

class NonRegularFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        qltest::EnsureGuiApplication();
        // Loading the codec plug-ins once first keeps their start-up out of the one-second budget.
        (void)OpenPictureFile(QStringLiteral("/nonexistent/warm-up.png"));
    }
    void SetUp() override { ResetSettingsForTesting(); }
    void TearDown() override { ResetSettingsForTesting(); }
    qltest::TempHome home;
};

TEST_F(NonRegularFiles, OpeningAsPictureGivesTheLoadMessage) {
    for (const Input& in : kInputs) {
        SCOPED_TRACE(in.name);
        const QString p = home.path() + "/" + QString::number(int(in.kind)) + ".jpg";
        Make(p, in.kind);
        Watchdog dog;
        const TOpenResult r = OpenPictureFile(p);
        EXPECT_EQ(r.image, nullptr);
        EXPECT_TRUE(r.error.startsWith("Failed to load image: ")) << r.error.toStdString();
    }
}

TEST_F(NonRegularFiles, LoadingAsParameterFileIsRefused) {
    auto table = std::make_unique<TTable>();
    for (const Input& in : kInputs) {
        SCOPED_TRACE(in.name);
        const QString p = home.path() + "/" + QString::number(int(in.kind)) + ".qly";
        Make(p, in.kind);
        Watchdog dog;
        if (in.kind == Kind::Empty) {
            // An empty file is a readable file: the reader's own verdict, whatever it is, without a crash.
            try {
                ApplyParameterFile(p, table->T);
            } catch (const EParamFileError&) {
            }
            continue;
        }
        try {
            ApplyParameterFile(p, table->T);
            ADD_FAILURE() << "accepted";
        } catch (const EParamFileError& e) {
            EXPECT_FALSE(e.Message().isEmpty());
        }
    }
}

TEST_F(NonRegularFiles, SettingsFallBackToDefaultsAndTheOddFileIsLeftAlone) {
    for (const Input& in : kInputs) {
        SCOPED_TRACE(in.name);
        ResetSettingsForTesting();
        const QString p = SettingsFileName();
        QFile::remove(p);
        QDir(p).removeRecursively();
        Make(p, in.kind);
        Watchdog dog;
        EXPECT_EQ(GetSetting("dpi", "300"), "300");
        SetSetting("dpi", "72");
        if (in.kind == Kind::Empty) {
            EXPECT_TRUE(SaveSettings());
            continue;
        }
        // The program starts with defaults; what the user put there is not replaced.
        EXPECT_FALSE(SaveSettings());
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(p).constData(), &st), 0);
        EXPECT_FALSE(S_ISREG(st.st_mode));
    }
}

}  // namespace
