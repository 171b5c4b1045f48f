// The file-exchange server over the loopback interface: downloading a large
// file, uploading one as multipart form data, and uploading data made only of
// partial delimiter prefixes ("\r\n--" and longer pieces of the boundary, each
// broken by one byte). The multipart scan examines every byte at most twice,
// so the last should run at about the speed of the plain upload.
//
// The server reports each request on standard output; while a benchmark runs,
// standard output goes to /dev/null so that the results stay readable.
#include "bench/bench_common.h"
#include "wm/webserver/webserver.h"
#include "base/ofs.h"
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The longest boundary the server takes: the longest partial matches.
const std::string BOUNDARY(70, 'b');

struct bench_server
{
	std::string root;
	int saved_stdout = -1;
	bool ok = false;

	explicit bench_server(benchmark::State& state)
	{
		root = std::string(ofs_get_temp_path()) + "webserver_bench";
		mkdir(root.c_str(), 0700);
		fflush(stdout);
		std::cout.flush();
		saved_stdout = dup(1);
		int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
		if (null_fd >= 0) {
			dup2(null_fd, 1);
			close(null_fd);
		}
		webserver_limits limits = {};
		limits.io_timeout_ms = 60000;
		ok = webserver_start(root.c_str(), "127.0.0.1", 0, "t", &limits) == 0;
		if (!ok) state.SkipWithError("the server did not start");
	}
	~bench_server()
	{
		webserver_stop();
		fflush(stdout);
		if (saved_stdout >= 0) {
			dup2(saved_stdout, 1);
			close(saved_stdout);
		}
		unlink((root + "/big").c_str());
		unlink((root + "/up").c_str());
		rmdir(root.c_str());
	}
};

int connect_server()
{
	int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (fd < 0) return -1;
	sockaddr_in a = {};
	a.sin_family = AF_INET;
	a.sin_port = htons((uint16_t)webserver_get_port());
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	if (connect(fd, (sockaddr*)&a, sizeof(a)) != 0) {
		close(fd);
		return -1;
	}
	return fd;
}

bool send_all(int fd, const std::string& data)
{
	for (size_t done = 0; done < data.size();) {
		ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
		if (n <= 0) return false;
		done += (size_t)n;
	}
	return true;
}

// Sends the request, reads the answer to its end; the bytes received, -1 on
// failure. The first bytes of the answer go to `head`.
int64_t http_exchange(const std::string& request, std::string* head)
{
	int fd = connect_server();
	if (fd < 0) return -1;
	int64_t total = -1;
	if (send_all(fd, request)) {
		total = 0;
		char buf[65536];
		for (ssize_t n; (n = recv(fd, buf, sizeof(buf), 0)) > 0;) {
			if (head && head->size() < 64) head->append(buf, (size_t)std::min<ssize_t>(n, 64));
			total += n;
		}
	}
	close(fd);
	return total;
}

std::string noise(size_t n)
{
	std::string s(n, 0);
	uint32_t seed = 1;
	for (char& c : s) {
		seed = seed * 1103515245u + 12345u;
		c = (char)(seed >> 16);
	}
	return s;
}

// Partial delimiters: "\r\n--" and the first `prefix` bytes of the boundary,
// then a byte that breaks the match, repeated to n bytes.
std::string partial_delimiters(size_t n, int prefix)
{
	std::string unit = "\r\n--" + BOUNDARY.substr(0, (size_t)prefix) + "x";
	std::string s;
	s.reserve(n + unit.size());
	while (s.size() < n) s += unit;
	s.resize(n);
	return s;
}

std::string upload_request(const std::string& data)
{
	std::string body = "--" + BOUNDARY +
		"\r\nContent-Disposition: form-data; name=\"f1\"; filename=\"up\"\r\n"
		"Content-Type: application/octet-stream\r\n\r\n" +
		data + "\r\n--" + BOUNDARY + "--\r\n";
	return "POST /t/ HTTP/1.0\r\nContent-Type: multipart/form-data; boundary=" + BOUNDARY +
		"\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

void run_upload(benchmark::State& state, const std::string& data)
{
	bench_server server(state);
	if (!server.ok) return;
	const std::string request = upload_request(data);
	for (auto _ : state) {
		std::string head;
		if (http_exchange(request, &head) <= 0 || head.rfind("HTTP/1.0 200", 0) != 0) {
			state.SkipWithError("the upload failed");
			return;
		}
	}
	struct stat st;
	if (stat((server.root + "/up").c_str(), &st) != 0 || (size_t)st.st_size != data.size())
		state.SkipWithError("the uploaded file is not whole");
	state.SetBytesProcessed(state.iterations() * (int64_t)data.size());
}

void BM_WebserverDownload(benchmark::State& state)
{
	bench_server server(state);
	if (!server.ok) return;
	const size_t size = (size_t)state.range(0);
	FILE* f = fopen((server.root + "/big").c_str(), "wb");
	if (!f || fwrite(noise(size).data(), 1, size, f) != size) {
		if (f) fclose(f);
		state.SkipWithError("no file to download");
		return;
	}
	fclose(f);
	const std::string request = "GET /t/big HTTP/1.0\r\n\r\n";
	for (auto _ : state) {
		if (http_exchange(request, nullptr) < (int64_t)size) {
			state.SkipWithError("the download was cut short");
			return;
		}
	}
	state.SetBytesProcessed(state.iterations() * (int64_t)size);
}
BENCHMARK(BM_WebserverDownload)->ArgName("bytes")->Arg(16 << 20)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_WebserverUpload(benchmark::State& state)
{
	run_upload(state, noise((size_t)state.range(0)));
}
BENCHMARK(BM_WebserverUpload)->ArgName("bytes")->Arg(4 << 20)->UseRealTime()->Unit(benchmark::kMillisecond);

// Same size as the plain upload; prefix 0 is "\r\n--x", 69 the longest miss.
void BM_WebserverUploadPartialDelimiters(benchmark::State& state)
{
	run_upload(state, partial_delimiters(4 << 20, (int)state.range(0)));
}
BENCHMARK(BM_WebserverUploadPartialDelimiters)
	->ArgName("prefix")
	->Arg(0)
	->Arg(8)
	->Arg(69)
	->UseRealTime()
	->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
	return bench_main(argc, argv);
}
