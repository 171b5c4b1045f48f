// The web server's pages in a real browser: the system's chromium, headless,
// driven by playwright-core from tools/browser. Arguments: the server's address
// (http://127.0.0.1:PORT), its token, a file to upload, a fresh profile folder
// and a folder for downloads. Exit status 0 when every step held; a failed step
// prints what it saw.
'use strict';
const fs = require('fs');
const path = require('path');
const { chromium } = require('playwright-core');

const [base, token, upload, profile, downloads] = process.argv.slice(2);

function check(ok, what) {
	if (!ok) throw new Error(what);
}

(async () => {
	const context = await chromium.launchPersistentContext(profile, {
		executablePath: '/usr/bin/chromium',
		headless: true,
		acceptDownloads: true,
		downloadsPath: downloads,
		args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--no-first-run'],
	});
	try {
		const page = await context.newPage();
		const name = path.basename(upload);
		const sent = fs.readFileSync(upload);

		// The folder's page with the token; a file sent through its form.
		let r = await page.goto(`${base}/${token}/`);
		check(r && r.status() === 200, `the page answered ${r && r.status()}`);
		await page.setInputFiles('input[name="f1"]', upload);
		await Promise.all([page.waitForNavigation(), page.click('form[enctype="multipart/form-data"] input[type="submit"]')]);

		// Listed on the page that answers the upload.
		const link = page.locator(`a[href="${encodeURIComponent(name)}"]`);
		check((await link.count()) === 1, `${name} is not listed:\n${await page.content()}`);

		// Back through the link: a download of exactly the bytes sent.
		const [download] = await Promise.all([page.waitForEvent('download'), link.click()]);
		const saved = await download.path();
		const got = fs.readFileSync(saved);
		check(Buffer.compare(got, sent) === 0, `the download differs: ${got.length} bytes for ${sent.length}`);

		// Without the token nothing of the folder shows.
		const other = await context.newPage();
		r = await other.goto(`${base}/`);
		const text = await other.content();
		check(r && r.status() === 401, `without the token: ${r && r.status()}`);
		check(!text.includes(name) && !text.includes('type="file"'), `without the token the page shows:\n${text}`);
		console.log('browser test passed');
	} finally {
		await context.close();
	}
})().catch((e) => {
	console.error(e && e.stack ? e.stack : String(e));
	process.exit(1);
});
