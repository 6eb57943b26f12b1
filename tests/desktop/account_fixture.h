#pragma once
// A private home with the preferences file and helpers to read what was stored.
#include "foundation/json.h"
#include "models/account.h"
#include "platform/credential_store.h"
#include "platform/json_file_store.h"
#include "test_env.h"

#include <QFile>
#include <QTemporaryDir>

struct AccountFixture
{
    QTemporaryDir home;
    QString path;

    AccountFixture()
    {
        TestEnv::isolateHome(home);
        path = home.filePath(QStringLiteral("preferences.json"));
    }

    // The whole preferences file as written on disk.
    QByteArray fileText() const
    {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }

    // "saved_accounts" decoded: one JSON object per stored text.
    OJson storedAccounts() const
    {
        const OJson doc = OJson::parse(fileText().toStdString());
        const OJson texts = OJson::parse(doc.at(AccountManager::storageKey).get<std::string>());
        OJson out = OJson::array();
        for (const auto &t : texts)
            out.push_back(OJson::parse(t.get<std::string>()));
        return out;
    }

    // Writes "saved_accounts" as a list of the given texts.
    void storeTexts(const QStringList &texts)
    {
        JsonFileStore store(path);
        OJson list = OJson::array();
        for (const auto &t : texts)
            list.push_back(t.toStdString());
        TestEnv::run(store.setString(QString::fromLatin1(AccountManager::storageKey), QString::fromStdString(list.dump())));
        TestEnv::run(store.flush());
    }
};
