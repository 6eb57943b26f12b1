#pragma once
// The service client over a real offline state: bootstrap packages published on a
// loopback package index (every index and service host of the build settings points
// at it), the service API and pages on loopback, and a browser that records.
#include "constants.h"
#include "core/utils.h"
#include "foundation/json.h"
#include "global_state.h"
#include "package_fixtures.h"
#include "platform/json_file_store.h"
#include "platform/url_opener.h"
#include "test_env.h"
#include "ui/prompter.h"
#include "user.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

class RecordingOpener : public UrlOpener
{
public:
    void open(const QUrl &url) override { opened << url.toString(QUrl::FullyEncoded); }
    QStringList opened;
};

// Answers each Prompter question from a script, in order, and records the questions.
// An answer of QVariant() dismisses the question.
class ScriptedPrompter : public QObject
{
public:
    struct Asked
    {
        QString kind;
        QVariantMap params;
    };
    ScriptedPrompter()
    {
        connect(&prompter(), &Prompter::requested, this, [this](PromptRequest *request) {
            asked.append({request->kind(), request->params()});
            const QVariant answer = script.isEmpty() ? QVariant() : script.takeFirst();
            if (onAsk)
                onAsk(request->kind());
            request->answer(answer);
        });
    }
    QVariantList script;
    QList<Asked> asked;
    std::function<void(const QString &)> onAsk; // runs before the answer
    QStringList kinds() const
    {
        QStringList out;
        for (const auto &a : asked)
            out << a.kind;
        return out;
    }
};

// A port on which nothing listens.
inline QString deadAddress(const QString &path = QStringLiteral("/"))
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(TestEnv::run(getUnusedPort())).arg(path);
}

struct ServiceFixture
{
    QTemporaryDir home;
    PackageIndexServer index;
    std::unique_ptr<JsonFileStore> store;
    std::unique_ptr<GlobalProvider> state;
    User *user = nullptr; // child of state
    RecordingOpener browser;

    explicit ServiceFixture(const QString &language = QStringLiteral("en_US"))
    {
        TestEnv::isolateHome(home);
        OJson settings = OJson::object();
        for (const char *key : {"packageIndexHost", "packageMirrorA", "packageMirrorB", "packageMirrorC", "serviceHost1",
                                "serviceHost2"})
            settings[key] = toStd(index.base());
        const QString dead = deadAddress(QString());
        settings["ipLocationHostA"] = toStd(dead);
        settings["ipLocationHostB"] = toStd(dead);
        TestEnv::useSettings(home, settings);

        store = std::make_unique<JsonFileStore>(home.filePath(QStringLiteral("preferences.json")));
        state = std::make_unique<GlobalProvider>(GlobalProvider::Options::offline(store.get(), language));
        TestEnv::run(state->init());
        user = newUser();
        state->setUserAPI(user);
        setUrlOpener(&browser);
        toaster().dismiss();
    }
    ~ServiceFixture()
    {
        setUrlOpener(nullptr);
        state->setUserAPI(nullptr);
    }

    // A second client on the same store (a restart of the program).
    User *newUser()
    {
        auto *u = new User(*store, state.get());
        u->setGlobalState(state.get());
        u->setIdentity(QStringLiteral("3f2a9c"), QStringLiteral("ZGV2+aWQ/=="), QStringLiteral("alice (Debian GNU/Linux 12)"));
        return u;
    }

    // The package every index host serves from now on.
    void publish(const OJson &document)
    {
        index.putFile(QStringLiteral("/files/abcdfu1234-1.0.0.tar.gz"),
                      bootstrapPackage(QByteArray::fromStdString(dumpJson(document))));
        index.putPage(QStringLiteral("/simple/abcdfu1234/"),
                      {{QStringLiteral("../../files/abcdfu1234-1.0.0.tar.gz"), QStringLiteral("abcdfu1234-1.0.0.tar.gz")}});
    }
    // Every source fails from now on.
    void unpublish()
    {
        index.put(QStringLiteral("/simple/abcdfu1234/"), FixtureReply{.status = 404});
    }
    int downloads() const { return index.count(QStringLiteral("/files/abcdfu1234-1.0.0.tar.gz")); }

    static OJson document(const QString &api, const QString &contact = QStringLiteral("http://127.0.0.1:9/contact"))
    {
        OJson doc = OJson::object();
        doc["api_url"] = OJson::array({toStd(api)});
        doc["contact_url"] = OJson::array({toStd(contact)});
        doc["official_url"] = OJson::array({"http://127.0.0.1:9/site"});
        doc["version"] = {{"current", "1.0.0"}};
        return doc;
    }
};
