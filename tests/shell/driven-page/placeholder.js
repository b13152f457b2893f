// A stand-in for the page until the real one is built: it calls a command,
// asks the shell for the version and listens to an event, so every link of
// the channel is exercised.
(function () {
  window.__b2FirstScript = performance.now();
  const shell = window.__B2__;
  const status = document.getElementById('status');
  if (!shell) {
    status.textContent = 'not inside the shell';
    return;
  }
  shell.event.listen('app-reactivated', function () {
    document.getElementById('events').textContent = 'reactivated';
  });
  shell.app.getVersion().then(function (v) {
    document.getElementById('version').textContent = 'v' + v;
  });
  shell.core.invoke('get_app_version', {}).then(
    function (v) { status.textContent = 'back end ' + v; },
    function (e) { status.textContent = String(e); });
  // The same call on a press, so a driven window has something to click.
  const answer = document.getElementById('answer');
  document.getElementById('ask').addEventListener('click', function () {
    answer.textContent = '…';
    shell.core.invoke('get_app_version', {}).then(
      function (v) { answer.textContent = v; },
      function (e) { answer.textContent = String(e); });
  });
})();
