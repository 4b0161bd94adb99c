// The POP3 login dialogue through the control: against dovecot holding three messages, and
// against a scripted server for replies in pieces, refusals, garbage, a close in the middle of
// a reply and a server that never answers. Runs in its own network namespace.
#include "harness.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <unistd.h>

namespace vt::keltcp::test {
namespace {

using namespace std::chrono_literals;

// A dovecot instance with the user "popuser" (password "poppass") and three waiting messages.
class Dovecot {
  public:
    // The constructor builds the configuration from a template, a one-user password file and a
    // mail folder holding three messages, then starts dovecot and waits up to 20 s for its port,
    // printing dovecot's log if the port never opens.
    Dovecot() : port_(freePort()) {
        const QString d = dir_.path();
        // dovecot's own users read the user list and the mail below this folder.
        QFile(d).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                QFile::ExeOther);
        QFile in(QString(KELTCP_TEST_DIR) + "/dovecot.conf.in");
        EXPECT_TRUE(in.open(QIODevice::ReadOnly));
        QString conf = QString::fromUtf8(in.readAll());
        // The template's @DIR@ and @PORT@ placeholders become the temporary folder and the chosen
        // port.
        conf.replace("@DIR@", d).replace("@PORT@", QString::number(port_));
        write(d + "/dovecot.conf", conf.toUtf8());
        // The password entry uses the same numeric owner and group as the chown calls below, and
        // points the user's mail at mail/popuser.
        write(d + "/users",
              ("popuser:{PLAIN}poppass:4242:4242::" + d + "/mail/popuser\n").toUtf8());
        for (const char* sub :
             {"run", "state", "mail/popuser/new", "mail/popuser/cur", "mail/popuser/tmp"})
            QDir().mkpath(d + "/" + sub);
        // The three files are named 1001.test:2, through 1003.test:2, in new, each with a Subject
        // and body set to its number.
        for (int i = 1; i <= 3; ++i)
            write(QString("%1/mail/popuser/new/100%2.test:2,").arg(d).arg(i),
                  QString("From: a@example.test\r\nSubject: %1\r\n\r\nmessage %1\r\n")
                      .arg(i)
                      .toUtf8());
        for (const char* p : {"/mail", "/mail/popuser", "/mail/popuser/new", "/mail/popuser/cur",
                              "/mail/popuser/tmp"})
            EXPECT_EQ(::chown((d + p).toUtf8().constData(), 4242, 4242), 0);
        for (int i = 1; i <= 3; ++i)
            EXPECT_EQ(
                ::chown(
                    QString("%1/mail/popuser/new/100%2.test:2,").arg(d).arg(i).toUtf8().constData(),
                    4242, 4242),
                0);
        // startPeer throws if dovecot does not start within its wait.
        server_ = startPeer("dovecot", {"-F", "-c", d + "/dovecot.conf"});
        EXPECT_TRUE(waitListening(port_, 20s)) << log().toStdString();
    }
    ~Dovecot() {
        server_->terminate();
        server_->waitForFinished(5000);
    }
    int port() const { return port_; }
    QString log() const {
        QFile f(dir_.path() + "/dovecot.log");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

  private:
    // An ASSERT failure here returns only from write, so the constructor carries on with the file
    // missing.
    static void write(const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QTemporaryDir dir_;
    int port_;
    std::unique_ptr<QProcess> server_;
};

// user and password are local copies, so the by-reference Variants point at strings that live for
// the whole call.
void connectPop(Container& c, int port, std::string user, std::string password) {
    c.put(dispid::PRemoteHostName, "localhost");
    c.put(dispid::PRemotePort, port);
    c.call(dispid::MConnectPOP, {Variant::ref(&user), Variant::ref(&password)});
}

TEST(Pop, DovecotCountsThreeMessagesAndRefusesAWrongPassword) {
    Dovecot dovecot;
    Container c;
    connectPop(c, dovecot.port(), "popuser", "poppass");
    // The first login after start takes a few seconds.
    const int at = c.waitEvent(event::EConnectPOP, 40s);
    ASSERT_GE(at, 0) << dovecot.log().toStdString();
    EXPECT_EQ(*c.events[at].args[0].toInt32(), 3);
    ASSERT_GE(c.waitEvent(event::EError, 20s), 0);
    // Three data events come first: the greeting and the replies to USER and PASS. The message
    // count follows, then two more data events, the close and the error raised when the server
    // closes.
    const std::vector<DISPID> expected = {
        event::EDataArrival, event::EDataArrival, event::EDataArrival, event::EConnectPOP,
        event::EDataArrival, event::EDataArrival, event::EClose,       event::EError};
    ASSERT_EQ(c.ids(), expected);
    EXPECT_EQ(c.events[0].text(0), "+OK Dovecot (Debian) ready.\r\n");
    // 29 is the byte length of the greeting, CR LF included.
    EXPECT_EQ(*c.events[0].args[1].toInt32(), 29);
    EXPECT_EQ(c.events[2].text(0), "+OK Logged in.\r\n");
    EXPECT_TRUE(c.events[4].text(0).starts_with("3 ")) << c.events[4].text(0);
    EXPECT_EQ(c.events[5].text(0), "+OK Logging out.\r\n");
    EXPECT_EQ(c.events[7].number(), 10053); // the server closes after QUIT
    EXPECT_EQ(c.state(), 0);

    c.events.clear();
    connectPop(c, dovecot.port(), "popuser", "wrong");
    ASSERT_GE(c.waitEvent(event::EClose, 20s), 0);
    Container::spin(100ms);
    ASSERT_GE(c.events.size(), 2u);
    // EClose comes last, so the refusal is the event just before it.
    const Event& refusal = c.events[c.events.size() - 2];
    EXPECT_EQ(refusal.id, event::EError);
    EXPECT_EQ(refusal.number(), 1);
    EXPECT_EQ(refusal.text(1),
              "unexpected reply from POP3: -ERR [AUTH] Authentication failed.\r\n");
    EXPECT_EQ(c.events.back().id, event::EClose);
    EXPECT_EQ(c.state(), 0);
    // The password never leaves the dialogue: not in the server's log, not in an event.
    EXPECT_FALSE(dovecot.log().contains("poppass"));
    for (const auto& e : c.events)
        for (const auto& a : e.args)
            EXPECT_EQ(a.toString().find("wrong"), std::string::npos);
}

// The control's POP3 dialogue with a scripted server, up to the point where it sent PASS.
struct ScriptedPop {
    // server is declared after c, so it is destroyed before the container.
    Container c;
    ScriptedPeer server;
    void start() {
        connectPop(c, server.port(), "u", "p");
        ASSERT_TRUE(server.waitConnected());
        // The result of waitFor is ignored, so a connection that never reaches Connected shows up
        // in the test's own checks instead.
        c.waitFor([&] { return c.state() == state::Connected; });
    }
};

TEST(Pop, GreetingInTwoPiecesIsOneReply) {
    ScriptedPop s;
    s.start();
    s.server.send("+OK hel");
    Container::spin(200ms);
    // A reply with no CR LF yet raises no event and sends nothing, and the two pieces reach the
    // container as one reply.
    EXPECT_TRUE(s.c.events.empty());
    s.server.send("lo there\r\n");
    EXPECT_TRUE(s.server.waitReceived("USER u\r\n").endsWith("USER u\r\n"));
    ASSERT_EQ(s.c.ids(), std::vector<DISPID>{event::EDataArrival});
    EXPECT_EQ(s.c.events[0].text(0), "+OK hello there\r\n");
    // 17 is the byte length of "+OK hello there\r\n".
    EXPECT_EQ(*s.c.events[0].args[1].toInt32(), 17);
}

TEST(Pop, ErrAtPassIsReportedThenClosed) {
    ScriptedPop s;
    s.start();
    // The greeting is split after its first byte to check that reassembly works at any cut.
    s.server.send("+");
    Container::spin(100ms);
    s.server.send("OK ready\r\n");
    s.server.waitReceived("USER u\r\n");
    s.server.send("+OK\r\n");
    s.server.waitReceived("PASS p\r\n");
    // Events from the greeting and USER steps are cleared, so only what follows the refused PASS
    // is compared.
    s.c.events.clear();
    s.server.send("-ERR no\r\n");
    ASSERT_GE(s.c.waitEvent(event::EClose), 0);
    ASSERT_EQ(s.c.ids(), (std::vector<DISPID>{event::EError, event::EClose}));
    EXPECT_EQ(s.c.events[0].number(), 1);
    EXPECT_EQ(s.c.events[0].text(1), "unexpected reply from POP3: -ERR no\r\n");
    EXPECT_TRUE(s.server.waitReceived("QUIT").endsWith("QUIT"));
}

TEST(Pop, AReplyThatNeverEndsIsRefusedAtItsBound) {
    ScriptedPop s;
    s.start();
    // Over 64 KiB with no line end. The control gives up before the line ends and reports the
    // reply's start.
    s.server.send("+OK " + QByteArray(64 * 1024, 'x'));
    ASSERT_GE(s.c.waitEvent(event::EClose), 0);
    ASSERT_EQ(s.c.ids(), (std::vector<DISPID>{event::EError, event::EClose}));
    EXPECT_EQ(s.c.events[0].number(), 1);
    EXPECT_TRUE(s.c.events[0].text(1).starts_with("unexpected reply from POP3: +OK xxx"));
    EXPECT_TRUE(s.server.waitReceived("QUIT").endsWith("QUIT"));
}

TEST(Pop, GarbageCloseMidReplyAndSilenceLeaveTheControlUsable) {
    {
        ScriptedPop s;
        s.start();
        // The length is given explicitly so the bytes are taken as written, including the high
        // byte.
        s.server.send(QByteArray("\x01\xff garbage\r\n", 12));
        ASSERT_GE(s.c.waitEvent(event::EClose), 0);
        ASSERT_EQ(s.c.ids(), (std::vector<DISPID>{event::EError, event::EClose}));
        EXPECT_TRUE(s.c.events[0].text(1).starts_with("unexpected reply from POP3: \x01"));
    }
    {
        ScriptedPop s;
        s.start();
        s.server.send("+OK half a gre");
        Container::spin(100ms);
        // A close in the middle of the greeting raises EClose first, then the error, in the
        // reverse of the refusal order.
        s.server.close();
        ASSERT_GE(s.c.waitEvent(event::EError), 0);
        ASSERT_EQ(s.c.ids(), (std::vector<DISPID>{event::EClose, event::EError}));
        EXPECT_EQ(s.c.events[1].text(1), "Connection Lost");
    }
    {
        ScriptedPop s;
        s.start();
        Container::spin(500ms); // the server never answers: nothing happens, nothing hangs
        EXPECT_TRUE(s.c.events.empty());
        EXPECT_EQ(s.c.state(), state::Connected);
        s.c.call(dispid::MClose);
        EXPECT_EQ(s.c.ids(), std::vector<DISPID>{event::EClose});
        // After a POP3 connection, a plain connection raises EConnect again.
        ScriptedPeer plain;
        s.c.events.clear();
        s.c.put(dispid::PRemotePort, plain.port());
        s.c.call(dispid::MConnect);
        EXPECT_GE(s.c.waitEvent(event::EConnect), 0);
    }
}

} // namespace
} // namespace vt::keltcp::test
