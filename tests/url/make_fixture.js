#!/usr/bin/env node
// Writes url_cases.json: expected results taken from node's own URL class,
// so the C++ parser is checked against a browser-grade implementation.
// Run: node tests/url/make_fixture.js > tests/url/url_cases.json
'use strict';

const B = 'https://app.velorin.example/api/v1/docs?x=1#top';

// [input, base?]
const parseCases = [
  // plain and trailing slash
  ['https://app.velorin.example'],
  ['https://app.velorin.example/'],
  ['https://app.velorin.example/api/'],
  ['https://app.velorin.example/api//'],
  ['http://example.com'],
  ['HTTPS://APP.Velorin.EXAMPLE/API'],
  ['HtTp://Example.COM:80/'],
  // scheme-less
  ['app.velorin.example'],
  ['app.velorin.example/api'],
  ['//app.velorin.example/x'],
  ['/just/a/path'],
  [''],
  ['app.velorin.example', B],
  ['app.velorin.example/api', B],
  ['', B],
  // whitespace, tabs, newlines
  ['  https://example.com/  '],
  ['\t\nhttps://exa\tmple.com/p\na\rth\n'],
  ['\u0000\u001fhttps://example.com/\u0001 '],
  ['https://example.com/a b'],
  ['https://exa mple.com/'],
  ['https://example.com/?a b'],
  ['https://example.com/#a b'],
  // backslashes
  ['https:\\\\example.com\\a\\b'],
  ['https:/\\example.com/a'],
  ['https:example.com/a'],
  ['https:example.com/a', B],
  ['https:///example.com/'],
  ['\\\\example.com\\x', B],
  // ports
  ['https://example.com:443/'],
  ['http://example.com:443/'],
  ['https://example.com:80/'],
  ['http://example.com:80/'],
  ['https://example.com:8443/'],
  ['https://example.com:0/'],
  ['https://example.com:65535/'],
  ['https://example.com:65536/'],
  ['https://example.com:00000000000443/'],
  ['https://example.com:/'],
  ['https://example.com:12a/'],
  ['https://example.com:-1/'],
  ['https://example.com:99999999999999999999/'],
  ['ws://example.com:80/'],
  ['wss://example.com:443/'],
  ['ftp://example.com:21/'],
  // IDN
  ['https://Bücher.example/'],
  ['https://xn--bcher-kva.example'],
  ['https://XN--BCHER-KVA.example/'],
  ['https://bücher.xn--bcher-kva.example/'],
  ['https://ＡＰＰ．ｖｅｌｏｒｉｎ．ｅｘａｍｐｌｅ/'],
  ['https://app。velorin。example/'],
  ['https://faß.example/'],
  ['https://例え.テスト/'],
  ['https://münchen.de:8080/straße'],
  ['https://xn--a.example/'],
  ['https://xn--/'],
  ['https://B%C3%BCcher.example/'],
  ['https://%41pp.example/'],
  ['https://%zz.example/'],
  ['https://a%2Fb.example/'],
  ['https://a%00b.example/'],
  ['https://a<b.example/'],
  ['https://a>b/'],
  ['https://a^b/'],
  ['https://a|b/'],
  ['https://a%25b/'],
  ['https://a\u00adb.example/'],
  ['https://\u00ad/'],
  ['https://\u200b.example/'],
  ['https://ex%C3%A4mple.com/'],
  ['https://%C3%A4%FF.com/'],
  ['https://ü_x.example/'],
  // valid in UTS 46 though IDNA2008 refuses them: symbols, emoji, hyphens
  // at a Unicode label's ends or in places 3-4, ASCII punctuation
  ['https://☃.net/'],
  ['https://😀.example/'],
  ['https://xn--ls8h.example/'],
  ['https://-ü.example/'],
  ['https://ü-.example/'],
  ['https://ab--ü.example/'],
  ['https://-a.ü.example/'],
  ['https://(ü).example/'],
  ['https://xn--(-bga.example/'],
  ['https://\u0300☃.example/'],
  ['https://☃\u200d.example/'],
  ['https://under_score.example/'],
  ['https://a..b/'],
  ['https://example.com./'],
  ['https://./'],
  ['https://-dash-.example/'],
  ['https://' + 'a'.repeat(70) + '.example/'],
  // IPv4
  ['http://127.0.0.1/'],
  ['http://0x7f.1/'],
  ['http://127.1/'],
  ['http://0x7F000001/'],
  ['http://2130706433/'],
  ['http://017700000001/'],
  ['http://0177.0.0.1/'],
  ['http://4294967295/'],
  ['http://4294967296/'],
  ['http://256.0.0.1/'],
  ['http://1.2.3.4.5/'],
  ['http://1.2.3.4./'],
  ['http://1.2.3.09/'],
  ['http://0x/'],
  ['http://0x.0x.0/'],
  ['http://1..2/'],
  ['http://foo.1.2.3/'],
  ['http://1.2.3.foo/'],
  ['http://foo.0x4/'],
  ['http://foo.09/'],
  ['http://１２７.0.0.1/'],
  ['http://%31%32%37.0.0.1/'],
  ['http://0.0.0.256/'],
  ['http://1.16777215/'],
  ['http://1.16777216/'],
  // IPv6
  ['http://[::1]/'],
  ['http://[::]/'],
  ['http://[0:0:0:0:0:0:0:1]:8080/'],
  ['http://[2001:DB8::1]/'],
  ['http://[2001:db8:0:0:1:0:0:1]/'],
  ['http://[2001:0db8:0000:0000:0000:0000:0000:0001]/'],
  ['http://[1:0:0:2:0:0:0:3]/'],
  ['http://[1:0::]/'],
  ['http://[::ffff:192.168.0.1]/'],
  ['http://[::127.0.0.1]/'],
  ['http://[1:2:3:4:5:6:7:8]/'],
  ['http://[1:2:3:4:5:6:7:8:9]/'],
  ['http://[1::2::3]/'],
  ['http://[::1/'],
  ['http://[:1]/'],
  ['http://[1:]/'],
  ['http://[12345::]/'],
  ['http://[::1.2.3]/'],
  ['http://[::1.2.3.4.5]/'],
  ['http://[::01.2.3.4]/'],
  ['http://[::256.2.3.4]/'],
  ['http://[g::]/'],
  ['http://[::1]x/'],
  ['http://[::%31]/'],
  ['http://[1:2:3:4:5:6:1.2.3.4]/'],
  ['http://[1:2:3:4:5:6:7:1.2.3.4]/'],
  // userinfo
  ['https://user:pass@example.com/'],
  ['https://user@example.com/'],
  ['https://:pass@example.com/'],
  ['https://@example.com/'],
  ['https://user:@example.com/'],
  ['https://a b:c d@example.com/'],
  ['https://us@er:pa:ss@example.com/'],
  ['https://üser:p%41ss@example.com/'],
  ['https://user:pass@/'],
  ['https://user@:443/'],
  // dot segments
  ['https://example.com/a/./b/../c'],
  ['https://example.com/a/b/..'],
  ['https://example.com/a/b/.'],
  ['https://example.com/../../x'],
  ['https://example.com/a/%2e/b/%2E%2e/c'],
  ['https://example.com/a/.%2E/b'],
  ['https://example.com/a/%2e./b'],
  ['https://example.com/a/...'],
  ['https://example.com/a/..b'],
  ['https://example.com/a/b/..?q'],
  ['https://example.com/a/b/.#f'],
  // percent-encoding in path, query, fragment
  ['https://example.com/ä/"<>`{}^|'],
  ['https://example.com/%7e%zz%'],
  ['https://example.com/?q="<>`{}\'#x'],
  ['https://example.com/?ä=ö&a+b=%20'],
  ['https://example.com/#"<>`{} ä#'],
  ['https://example.com/?#'],
  ['https://example.com/??'],
  ['https://example.com/path?a=1#h?x#y'],
  ['https://example.com/\ud83d\ude00?\ud83d\ude00#\ud83d\ude00'],
  // relative resolution
  ['../a', B],
  ['../../../../a', B],
  ['./a', B],
  ['a', B],
  ['a/', B],
  ['/abs', B],
  ['//other.example/x', B],
  ['//other.example', B],
  ['?q=2', B],
  ['#f', B],
  ['?', B],
  ['#', B],
  ['.', B],
  ['..', B],
  ['https:x', B],
  ['https:/x', B],
  ['https://other.example/login', B],
  ['http://other.example/', B],
  ['/login?next=/home', 'https://app.velorin.example:8443/api/'],
  ['..\\b', B],
  ['  /trimmed  ', B],
  ['//[::1]:8443/x', B],
  ['//user@host', B],
  // other schemes
  ['mailto:someone@example.com'],
  ['data:text/plain,hello world'],
  ['javascript:alert(1)'],
  ['sc://host/path'],
  ['sc://Host:99/p?q#f'],
  ['sc://a b/'],
  ['sc://a^b/'],
  ['sc://a%b/'],
  ['sc:/a/../b'],
  ['sc:a b?c d#e f'],
  ['sc:'],
  ['sc://ü/'],
  ['sc://[::1]/'],
  ['sc://[::1/'],
  ['sc://@/'],
  ['sc:/.//p'],
  ['web+demo://x/y'],
  ['1ab://x'],
  ['a!b://x'],
  ['#frag', 'mailto:a@b'],
  ['x', 'mailto:a@b'],
  ['file:///C:/dir/file.txt'],
  ['file://localhost/etc/passwd'],
  ['file://HOST/share'],
  ['file:c:\\dir\\..\\x'],
  ['..', 'file:///C:/'],
  ['/x', 'file:///C:/dir/'],
  ['file:/a/b'],
  ['file:'],
];

// Hosts that node accepts but the URL Standard refuses: node's parser does
// not apply the Bidi rule that UTS 46 asks for (CheckBidi is on for URLs).
const stricterHosts = [
  'https://١٢٣.example/',
];

// Where the URL Standard changed after node 20's URL was written, the case
// records the Standard's answer over node's: an ASCII host keeps its "xn--"
// labels as written, and "^" is in the path percent-encode set.
const newerStandard = {
  'https://xn--a.example/': {
    href: 'https://xn--a.example/', scheme: 'https', username: '', password: '', host: 'xn--a.example',
    port: null, pathname: '/', search: '', hash: '', origin: 'https://xn--a.example',
  },
  'https://xn--/': {
    href: 'https://xn--/', scheme: 'https', username: '', password: '', host: 'xn--',
    port: null, pathname: '/', search: '', hash: '', origin: 'https://xn--',
  },
  'https://example.com/ä/"<>`{}^|': {
    href: 'https://example.com/%C3%A4/%22%3C%3E%60%7B%7D%5E|', pathname: '/%C3%A4/%22%3C%3E%60%7B%7D%5E|',
  },
};

// [href, setter, value]
const setterCases = [
  ['http://app.velorin.example/api', 'protocol', 'https'],
  ['http://app.velorin.example:443/api', 'protocol', 'https'],
  ['http://app.velorin.example:8080/api', 'protocol', 'https'],
  ['https://a.example/', 'protocol', 'HTTP'],
  ['https://a.example/', 'protocol', 'https:whatever'],
  ['https://a.example/', 'protocol', 'sc'],
  ['https://a.example/', 'protocol', '1x'],
  ['https://a.example/', 'protocol', 'ht tp'],
  ['https://a.example/', 'protocol', 'file'],
  ['sc://a.example/', 'protocol', 'https'],
  ['sc://a.example/', 'protocol', 'other'],
  ['ws://a.example:443/', 'protocol', 'wss'],
  ['https://a.example/p', 'host', 'b.example'],
  ['https://a.example/p', 'host', 'B.example:8443'],
  ['https://a.example/p', 'host', 'b.example:443'],
  ['https://a.example/p', 'host', 'Bücher.example'],
  ['https://a.example/p', 'host', ''],
  ['https://a.example/p', 'host', 'b.example:99999'],
  ['https://a.example/p', 'host', 'b.example:80x'],
  ['https://a.example/p', 'host', 'b.example/q'],
  ['https://a.example/p', 'host', 'b e'],
  ['https://a.example/p', 'host', '[::1]:81'],
  ['https://a.example/p', 'host', '0x7f.1'],
  ['https://u@a.example/p', 'host', ''],
  ['mailto:x', 'host', 'b.example'],
  ['https://a.example/p', 'pathname', '/x/y'],
  ['https://a.example/p', 'pathname', 'x/../y'],
  ['https://a.example/p', 'pathname', ''],
  ['https://a.example/p', 'pathname', '/a b?c#d'],
  ['https://a.example/p', 'pathname', '\\x\\y'],
  ['sc://a.example/p', 'pathname', ''],
  ['sc://a.example/p', 'pathname', 'x'],
  ['https://a.example/p?q#h', 'search', 'a=1&b=2'],
  ['https://a.example/p?q#h', 'search', '?a b'],
  ['https://a.example/p?q#h', 'search', ''],
  ['https://a.example/p?q#h', 'search', '?'],
  ['https://a.example/p', 'search', "x'#y"],
  ['sc://a.example/p', 'search', "x'#y"],
];

// name/value pairs for the form encoder, as URLSearchParams serialises them
const formCases = [
  [['q', 'hello world']],
  [['a', '1'], ['b', '2']],
  [['email', 'a+b@example.com'], ['next', '/x?y=1&z=2#f']],
  [['ü', '€ 😀']],
  [['sym', "!'()~*-._"], ['more', '"#$%&+,/:;<=>?@[\\]^`{|}']],
  [['', ''], ['empty', '']],
  [['ctl', '\u0001\u007f\t\n']],
];

function parts(u) {
  return {
    href: u.href,
    scheme: u.protocol.replace(/:$/, ''),
    username: u.username,
    password: u.password,
    host: u.hostname,
    port: u.port === '' ? null : Number(u.port),
    pathname: u.pathname,
    search: u.search,
    hash: u.hash,
    origin: u.origin,
  };
}

const out = { parse: [], stricter_hosts: [], setters: [], form: [] };
for (const [input, base] of parseCases) {
  const c = { input };
  if (base !== undefined) c.base = base;
  try {
    Object.assign(c, parts(base !== undefined ? new URL(input, base) : new URL(input)));
  } catch (e) {
    c.failure = true;
  }
  if (base === undefined && newerStandard[input]) {
    delete c.failure;
    Object.assign(c, newerStandard[input]);
  }
  out.parse.push(c);
}
for (const input of stricterHosts) {
  out.stricter_hosts.push({ input, node_href: new URL(input).href });
}
for (const [href, setter, value] of setterCases) {
  const u = new URL(href);
  u[setter] = value;
  out.setters.push({ href, setter, value, expected: u.href });
}
for (const pairs of formCases) {
  out.form.push({ pairs, expected: new URLSearchParams(pairs).toString() });
}
process.stdout.write(JSON.stringify(out, null, 2) + '\n');
