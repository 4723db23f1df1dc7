// The login page: the name and password go to POST /api/login, which sets
// the session cookie; then on to the tables.
'use strict';

const $ = (id) => document.getElementById(id);

async function logIn(event) {
  event.preventDefault();
  $('login-error').textContent = '';
  $('login').disabled = true;
  try {
    const res = await fetch('/api/login', {
      method: 'POST',
      headers: {'Content-Type': 'application/json'},
      body: JSON.stringify({name: $('name').value, password: $('password').value}),
    });
    if (res.ok) {
      location.assign('/tables.html');
      return;
    }
    let doc = null;
    try { doc = await res.json(); } catch (e) { doc = {error: 'HTTP ' + res.status}; }
    $('password').value = '';
    $('login-error').textContent = doc.error;
  } catch (e) {
    $('login-error').textContent = 'the server did not answer: ' + e.message;
  } finally {
    $('login').disabled = false;
  }
}

document.addEventListener('DOMContentLoaded', () => {
  $('login-form').addEventListener('submit', logIn);
});
