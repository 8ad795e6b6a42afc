#pragma once
// An HTTPS server on 127.0.0.1 inside a test, with a self-signed certificate made once per run;
// the client under test trusts it through SetAddOnCaCertificatesForTesting.
#include "assets/U_AddOnDownload.h"
#include <QFile>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <functional>

namespace {

struct TReply {
    int status = 200;
    QByteArray body;
    QByteArray headers;  // extra header lines, each ending in CRLF
    bool length = true;  // announce Content-Length
};

// One-shot HTTP/1.1 over TLS on 127.0.0.1; every connection gets handler's reply and is closed.
class THttpsServer {
public:
    std::function<TReply(const QByteArray& path)> handler;
    int requests = 0;

    bool Start(const QSslCertificate& cert, const QSslKey& key) {
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        conf.setLocalCertificate(cert);
        conf.setPrivateKey(key);
        server_.setSslConfiguration(conf);
        QObject::connect(&server_, &QTcpServer::pendingConnectionAvailable, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) Serve(s);
        });
        return server_.listen(QHostAddress::LocalHost, 0);
    }
    QString Url(const QString& path, const char* scheme = "https") const {
        return QStringLiteral("%1://127.0.0.1:%2%3").arg(QLatin1String(scheme)).arg(server_.serverPort()).arg(path);
    }

private:
    void Serve(QTcpSocket* s) {
        auto* buffer = new QByteArray;
        QObject::connect(s, &QTcpSocket::disconnected, s, [s, buffer] {
            delete buffer;
            s->deleteLater();
        });
        QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, buffer] {
            buffer->append(s->readAll());
            if (!buffer->contains("\r\n\r\n")) return;
            ++requests;
            const QByteArray path = buffer->split(' ').value(1);
            buffer->clear();
            const TReply r = handler ? handler(path) : TReply{404, "none", {}, true};
            QByteArray out = "HTTP/1.1 " + QByteArray::number(r.status) + " X\r\nConnection: close\r\n" + r.headers;
            if (r.length) out += "Content-Length: " + QByteArray::number(r.body.size()) + "\r\n";
            out += "\r\n" + r.body;
            s->write(out);
            s->disconnectFromHost();
        });
    }
    QSslServer server_;
};

// A self-signed certificate for 127.0.0.1, made once per run.
struct TCert {
    QSslCertificate cert;
    QSslKey key;
    QString why;
};
inline const TCert& Cert() {
    static TCert* c = [] {
        auto* c = new TCert;
        static QTemporaryDir dir;
        const QString openssl = QStandardPaths::findExecutable("openssl");
        if (openssl.isEmpty() || !QSslSocket::supportsSsl()) {
            c->why = "no openssl tool or TLS backend";
            return c;
        }
        QProcess p;
        p.start(openssl, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                          "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", dir.filePath("k.pem"), "-out",
                          dir.filePath("c.pem")});
        if (!p.waitForFinished(60000) || p.exitCode() != 0) {
            c->why = "openssl could not make a certificate";
            return c;
        }
        const auto certs = QSslCertificate::fromPath(dir.filePath("c.pem"));
        QFile k(dir.filePath("k.pem"));
        if (certs.isEmpty() || !k.open(QIODevice::ReadOnly)) {
            c->why = "the certificate cannot be read";
            return c;
        }
        c->cert = certs.first();
        c->key = QSslKey(k.readAll(), QSsl::Ec);
        return c;
    }();
    return *c;
}

// Starts the server with the run's certificate, trusted alone by the program's HTTPS clients; the
// reason when that cannot be done here.
inline QString StartTrusted(THttpsServer& server) {
    if (!Cert().why.isEmpty()) return Cert().why;
    if (!server.Start(Cert().cert, Cert().key)) return QStringLiteral("no local port");
    SetAddOnCaCertificatesForTesting({Cert().cert});
    return {};
}

}  // namespace
