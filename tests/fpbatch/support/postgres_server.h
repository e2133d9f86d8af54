// A PostgreSQL server of the tests' own: initdb and pg_ctl from Debian's
// postgresql package in a temporary folder, listening on a socket there and
// on 127.0.0.1 at a free port, run by an unprivileged user (the package's
// "postgres" when the tests run as root, which PostgreSQL refuses to be),
// stopped and removed when the object goes.  Its superuser "admin" logs in
// with a password over TCP (scram-sha-256) and without one on the socket.
// A server made with Tls::required takes TCP connections over TLS only,
// with a certificate for 127.0.0.1 and localhost from a test authority of
// its own (ca_certificate()).
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <libpq-fe.h>

namespace pg_test {

inline constexpr const char ADMIN_PASSWORD[] = "Adm1n-secret-9f3c";

// What a shell command printed and how it ended.
struct Ran {
    int code = -1;
    std::string out, err;
};

inline std::string read_text(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string quoted(const std::string& s)
{
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs command with sh, its output and error into files of folder.
inline Ran run_shell(const std::string& command, const std::filesystem::path& folder)
{
    const std::filesystem::path out = folder / "run.out", err = folder / "run.err";
    const std::string line = "(" + command + ") >" + quoted(out.string()) + " 2>" + quoted(err.string()) + " </dev/null";
    const int status = std::system(line.c_str());
    Ran r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = read_text(out);
    r.err = read_text(err);
    return r;
}

inline int free_port()
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}

enum class Tls { off, required };

class Server {
public:
    // Starts the server; why() says what went wrong when running() is false.
    explicit Server(Tls tls = Tls::off)
    {
        char pattern[] = "/tmp/fpbatch-pg-test-XXXXXX";
        if (!mkdtemp(pattern)) {
            why_ = "no temporary folder";
            return;
        }
        folder_ = pattern;
        if (geteuid() == 0) {
            const passwd* pw = getpwnam("postgres");
            if (!pw) {
                why_ = "running as root, and there is no user 'postgres' to run the server as";
                return;
            }
            as_ = "runuser -u postgres -- ";
            if (chown(folder_.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
                why_ = "cannot give the folder to postgres";
                return;
            }
        }
        port_ = free_port();
        {
            std::ofstream pw(folder_ / "pw");
            pw << ADMIN_PASSWORD << "\n";
        }
        const std::string bin = FPW_PG_BINDIR;
        Ran r = run_shell("chmod 0644 " + quoted((folder_ / "pw").string()) + " && " + as_ + quoted(bin + "/initdb") +
                              " -D " + quoted(data().string()) + " -U admin --pwfile=" + quoted((folder_ / "pw").string()) +
                              " --auth-local=trust --auth-host=scram-sha-256 -E UTF8 --locale=C.UTF-8",
                          "/tmp");
        if (r.code != 0) {
            why_ = "initdb failed: " + r.err;
            return;
        }
        if (tls == Tls::required && !make_tls()) return;
        if (!start()) return;
        running_ = true;
    }
    ~Server()
    {
        if (!folder_.empty()) {
            stop();
            std::error_code ec;
            std::filesystem::remove_all(folder_, ec);
        }
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    bool running() const { return running_; }
    const std::string& why() const { return why_; }
    int port() const { return port_; }
    const std::filesystem::path& folder() const { return folder_; }

    // The authority that signed a TLS server's certificate (PEM).
    std::filesystem::path ca_certificate() const { return folder_ / "ca.crt"; }

    // A URI for user on database over TCP, without a password in it.
    std::string uri(const std::string& user, const std::string& database) const
    {
        return "postgresql://" + user + "@127.0.0.1:" + std::to_string(port_) + "/" + database;
    }

    bool start()
    {
        const std::string bin = FPW_PG_BINDIR;
        Ran r = run_shell(as_ + quoted(bin + "/pg_ctl") + " -D " + quoted(data().string()) + " -w -t 60 -l " +
                              quoted((folder_ / "log").string()) + " -o " + quoted(server_options()) + " start",
                          "/tmp");
        if (r.code != 0) why_ = "pg_ctl start failed: " + r.err + read_text(folder_ / "log");
        return r.code == 0;
    }
    bool stop(const char* mode = "fast")
    {
        const std::string bin = FPW_PG_BINDIR;
        return run_shell(as_ + quoted(bin + "/pg_ctl") + " -D " + quoted(data().string()) + " -w -m " + mode + " stop",
                         "/tmp")
                   .code == 0;
    }
    bool restart()
    {
        const std::string bin = FPW_PG_BINDIR;
        return run_shell(as_ + quoted(bin + "/pg_ctl") + " -D " + quoted(data().string()) + " -w -m fast restart -o " +
                             quoted(server_options()),
                         "/tmp")
                   .code == 0;
    }

    // Runs sql as the superuser over the socket; the error, empty when none.
    std::string admin_sql(const std::string& sql, const std::string& database = "postgres") const
    {
        const std::string conninfo = "host=" + folder_.string() + " port=" + std::to_string(port_) +
                                     " user=admin dbname=" + database;
        PGconn* c = PQconnectdb(conninfo.c_str());
        std::string error;
        if (PQstatus(c) != CONNECTION_OK) {
            error = PQerrorMessage(c);
        } else {
            PGresult* r = PQexec(c, sql.c_str());
            if (PQresultStatus(r) != PGRES_COMMAND_OK && PQresultStatus(r) != PGRES_TUPLES_OK)
                error = PQresultErrorMessage(r);
            PQclear(r);
        }
        PQfinish(c);
        return error;
    }

    // The first value of the first row of a query, as text.
    std::string admin_value(const std::string& sql, const std::string& database = "postgres") const
    {
        const std::string conninfo = "host=" + folder_.string() + " port=" + std::to_string(port_) +
                                     " user=admin dbname=" + database;
        PGconn* c = PQconnectdb(conninfo.c_str());
        std::string value = "(error)";
        if (PQstatus(c) == CONNECTION_OK) {
            PGresult* r = PQexec(c, sql.c_str());
            if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0) value = PQgetvalue(r, 0, 0);
            PQclear(r);
        }
        PQfinish(c);
        return value;
    }

private:
    std::filesystem::path data() const { return folder_ / "data"; }

    std::string server_options() const
    {
        std::string o = "-k " + folder_.string() + " -p " + std::to_string(port_) +
                        " -c listen_addresses=127.0.0.1 -c max_connections=60 -c fsync=off";
        if (tls_)
            o += " -c ssl=on -c ssl_cert_file=" + (folder_ / "server.crt").string() +
                 " -c ssl_key_file=" + (folder_ / "server.key").string();
        return o;
    }

    // A test authority and the server's certificate signed by it (made by
    // the server's user, who must own its key), and TCP logins over TLS
    // only.
    bool make_tls()
    {
        const std::string f = quoted(folder_.string());
        {
            std::ofstream ext(folder_ / "server.ext");
            ext << "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
        }
        Ran r = run_shell("cd " + f + " && " + as_ +
                              "sh -c 'umask 077 && "
                              "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 2 "
                              "-subj /CN=fpbatch-test-authority && "
                              "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=127.0.0.1 && "
                              "openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 "
                              "-extfile server.ext -out server.crt && chmod 0644 ca.crt'",
                          folder_);
        if (r.code != 0) {
            why_ = "making the test certificates failed: " + r.err;
            return false;
        }
        std::ofstream hba(data() / "pg_hba.conf", std::ios::trunc);
        hba << "local all all trust\n"
               "hostssl all all 127.0.0.1/32 scram-sha-256\n"
               "hostnossl all all 127.0.0.1/32 reject\n";
        tls_ = hba.good();
        if (!tls_) why_ = "cannot write pg_hba.conf";
        return tls_;
    }

    std::filesystem::path folder_;
    std::string as_;
    std::string why_;
    int port_ = 0;
    bool running_ = false;
    bool tls_ = false;
};

// A test suite on a server of its own, started once for the suite, with a
// new database for every test (database_, reached at uri() as "admin").
class ServerTest : public ::testing::Test {
public:
    static inline Server* server = nullptr;

protected:
    static void SetUpTestSuite() { server = new Server; }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(server->running()) << server->why();
        static int databases = 0;
        database_ = "t" + std::to_string(++databases);
        ASSERT_EQ(server->admin_sql("CREATE DATABASE " + database_), "");
        setenv("PGPASSWORD", ADMIN_PASSWORD, 1);
    }

    std::string uri() const { return server->uri("admin", database_); }

    std::string database_;
};

} // namespace pg_test
